// One project of the list: a check box for all its artefacts, a head that
// opens and closes its artefact rows, and those rows.
import { formatBytes } from '../../lib/format';
import {
  artifactGlyph,
  artifactNote,
  counted,
  homeRelative,
  projectCheckState,
  type DevProject,
  type ProjectArtifact,
} from './projectModel';

function Icon({ name, className = '', size }: { name: string; className?: string; size?: number }) {
  return (
    <span className={`material-icons ${className}`} style={size ? { fontSize: size } : undefined} aria-hidden="true">
      {name}
    </span>
  );
}

/** The drawn box of a check box: filled with a glyph when on or partly on. */
function Box({ glyph }: { glyph: 'check' | 'remove' | null }) {
  return (
    <span
      className={`flex size-[18px] shrink-0 items-center justify-center rounded border ${
        glyph ? 'border-orange-400 bg-orange-500 text-white' : 'border-white/25 bg-white/5'
      }`}
      aria-hidden="true"
    >
      {glyph && <Icon name={glyph} size={14} />}
    </span>
  );
}

interface ArtifactRowProps {
  artifact: ProjectArtifact;
  selected: boolean;
  onToggle: () => void;
}

function ArtifactRow({ artifact, selected, onToggle }: ArtifactRowProps) {
  const { glyph, color } = artifactGlyph(artifact.artifact_type);
  const note = artifactNote(artifact.artifact_type);
  return (
    <div
      role="checkbox"
      aria-checked={selected}
      aria-label={artifact.path}
      tabIndex={0}
      data-testid="artifact-row"
      onClick={onToggle}
      onKeyDown={(e) => {
        if (e.key === ' ' || e.key === 'Enter') {
          e.preventDefault();
          onToggle();
        }
      }}
      className={`flex cursor-pointer items-start gap-3 rounded-lg px-3 py-2.5 transition-colors ${
        selected ? 'bg-orange-500/10' : 'hover:bg-white/5'
      }`}
    >
      <span className="pt-0.5">
        <Box glyph={selected ? 'check' : null} />
      </span>
      <Icon name={glyph} className={`${color} pt-px`} size={18} />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium text-white">{artifact.label}</span>
          <span className="rounded bg-white/10 px-1.5 py-px font-mono text-[10px] text-text-tertiary">
            {artifact.artifact_type}
          </span>
          {note !== undefined && (
            <span className="flex items-center gap-1 text-[11px] font-medium text-green-400">
              <Icon name="check_circle" size={13} />
              Safe to delete
            </span>
          )}
        </div>
        {note !== undefined && <span className="text-[12px] text-text-tertiary">{note}</span>}
        <span className="truncate font-mono text-[11px] text-text-muted" title={artifact.path}>
          {artifact.path}
        </span>
      </div>
      <span className="shrink-0 pt-0.5 font-semibold text-white tabular-nums">{formatBytes(artifact.size)}</span>
    </div>
  );
}

interface Props {
  project: DevProject;
  home: string;
  selected: ReadonlySet<string>;
  open: boolean;
  onToggleOpen: () => void;
  onToggleProject: () => void;
  onToggleArtifact: (path: string) => void;
}

export function ProjectRow({ project, home, selected, open, onToggleOpen, onToggleProject, onToggleArtifact }: Props) {
  const state = projectCheckState(project, selected);
  return (
    <div className="rounded-xl border border-white/5 bg-white/[0.02]" data-testid="project-row">
      <div className="flex items-center gap-1 pl-3">
        <button
          type="button"
          role="checkbox"
          aria-checked={state === 'all' ? true : state === 'some' ? 'mixed' : false}
          aria-label={`Select ${project.project_name}`}
          onClick={onToggleProject}
          className="flex size-8 shrink-0 items-center justify-center rounded-md hover:bg-white/5"
        >
          <Box glyph={state === 'all' ? 'check' : state === 'some' ? 'remove' : null} />
        </button>
        <button
          type="button"
          aria-expanded={open}
          onClick={onToggleOpen}
          className="flex min-w-0 flex-1 items-center gap-3 py-3 pr-4 pl-1 text-left"
        >
          <Icon name="folder_special" className="text-orange-400" />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate font-semibold text-white">{project.project_name}</span>
            <span className="truncate font-mono text-[11px] text-text-muted" title={project.project_path}>
              {homeRelative(project.project_path, home)}
            </span>
          </span>
          <span className="shrink-0 text-[12px] text-text-tertiary">{counted(project.artifacts.length, 'artifact')}</span>
          <span className="w-20 shrink-0 text-right font-semibold text-white tabular-nums">
            {formatBytes(project.total_reclaimable)}
          </span>
          <Icon name="expand_more" className={`text-text-muted transition-transform ${open ? 'rotate-180' : ''}`} />
        </button>
      </div>
      {open && (
        <div className="flex flex-col gap-1 border-t border-white/5 px-2 py-2" role="group" aria-label={project.project_name}>
          {project.artifacts.map((a, i) => (
            <ArtifactRow key={`${i}:${a.path}`} artifact={a} selected={selected.has(a.path)} onToggle={() => onToggleArtifact(a.path)} />
          ))}
        </div>
      )}
    </div>
  );
}
