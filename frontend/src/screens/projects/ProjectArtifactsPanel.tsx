// The searched folders, "Add Directory", and the projects found.
import { useState, type RefObject } from 'react';

import { counted, homeRelative, type DevProject } from './projectModel';
import { ProjectRow } from './ProjectRow';

interface Props {
  home: string;
  roots: string[];
  projects: DevProject[];
  loading: boolean;
  selected: ReadonlySet<string>;
  onAddDirectory: () => void;
  onToggleProject: (project: DevProject) => void;
  onToggleArtifact: (path: string) => void;
  sectionRef?: RefObject<HTMLElement | null>;
}

function Spinner() {
  return <span className="size-3.5 animate-spin rounded-full border-2 border-white/20 border-t-orange-400" aria-hidden="true" />;
}

export function ProjectArtifactsPanel({ home, roots, projects, loading, selected, onAddDirectory, onToggleProject, onToggleArtifact, sectionRef }: Props) {
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const toggleOpen = (path: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  return (
    <section ref={sectionRef} className="glass-panel flex flex-col gap-4 rounded-xl p-5" aria-label="Project Artifacts">
      <div className="flex items-start gap-3">
        <span className="material-icons pt-0.5 text-text-muted" style={{ fontSize: 18 }} aria-hidden="true">
          folder_open
        </span>
        <p className="min-w-0 flex-1 text-[12px] break-words text-text-tertiary" data-testid="scan-roots">
          Scanning: {roots.map((r) => homeRelative(r, home)).join(', ')}
        </p>
        <button type="button" className="btn btn-ghost shrink-0 gap-1.5 px-3! py-1! text-[12px]" onClick={onAddDirectory}>
          <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
            add
          </span>
          Add Directory
        </button>
      </div>

      <div className="flex items-center justify-between border-t border-white/5 pt-4">
        <h2 className="text-[15px] font-semibold text-white">Project Artifacts</h2>
        <span className="flex items-center gap-2 text-[12px] text-text-tertiary" data-testid="panel-status">
          {loading ? (
            <>
              <Spinner />
              Scanning...
            </>
          ) : (
            counted(projects.length, 'project')
          )}
        </span>
      </div>

      {loading ? (
        <div className="flex flex-col gap-2" aria-hidden="true">
          {[0, 1, 2, 3, 4].map((i) => (
            <div key={i} className="h-14 animate-pulse rounded-xl bg-white/5" data-testid="placeholder-row" />
          ))}
        </div>
      ) : projects.length > 0 ? (
        <div className="flex max-h-[60vh] flex-col gap-2 overflow-y-auto pr-1" data-testid="project-list">
          {projects.map((p, i) => (
            <ProjectRow
              key={`${i}:${p.project_path}`}
              project={p}
              home={home}
              selected={selected}
              open={expanded.has(p.project_path)}
              onToggleOpen={() => toggleOpen(p.project_path)}
              onToggleProject={() => onToggleProject(p)}
              onToggleArtifact={onToggleArtifact}
            />
          ))}
        </div>
      ) : (
        <div className="flex flex-col items-center gap-1 py-10 text-center" data-testid="empty-list">
          <span className="font-medium text-text-secondary">No project build artifacts found.</span>
          <span className="text-[12px] text-text-muted">Try adding more directories to scan.</span>
        </div>
      )}
    </section>
  );
}
