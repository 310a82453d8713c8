// One category of the Quick Clean list: its tile, label and size, a switch
// for the selection, and its items when expanded.
import { formatBytes } from '../../lib/format';
import { Switch } from '../shared/Switch';
import { itemCount } from './listing';
import type { CleanCategory } from './records';
import { itemDescription, styleOf, tileColours } from './styles';

interface Props {
  category: CleanCategory;
  selected: boolean;
  expanded: boolean;
  onToggleSelected: () => void;
  onToggleExpanded: () => void;
}

export function CategoryRow({ category, selected, expanded, onToggleSelected, onToggleExpanded }: Props) {
  const style = styleOf(category.id);
  const colours = tileColours(style);
  const itemsId = `category-items-${category.id}`;
  return (
    <div className="overflow-hidden rounded-xl border border-white/10 bg-white/[0.03]" data-testid="category-row" data-id={category.id}>
      <div className="flex cursor-pointer items-center gap-3 px-4 py-3 hover:bg-white/[0.04]" onClick={onToggleExpanded}>
        <button
          type="button"
          aria-expanded={expanded}
          aria-controls={itemsId}
          className="flex min-w-0 flex-1 items-center gap-3 text-left"
        >
          <span
            className="flex size-10 shrink-0 items-center justify-center rounded-lg"
            style={{ background: colours.background }}
            data-testid="category-tile"
          >
            <span
              className={`material-icons ${colours.glyph ? '' : 'text-text-tertiary'}`}
              style={{ fontSize: 22, color: colours.glyph }}
              aria-hidden="true"
            >
              {style.glyph}
            </span>
          </span>
          <span className="flex min-w-0 flex-col">
            <span className="truncate font-semibold text-white" data-testid="category-label">
              {category.label}
            </span>
            <span className="truncate text-[12px] text-text-tertiary">
              {style.description ?? itemCount(category.items.length)}
            </span>
          </span>
        </button>
        <span
          className={`shrink-0 font-semibold tabular-nums ${selected ? 'text-white' : 'text-text-muted'}`}
          data-testid="category-size"
        >
          {formatBytes(category.total_size)}
        </span>
        <Switch checked={selected} onChange={onToggleSelected} label={`Select ${category.label}`} />
        <span
          className={`material-icons shrink-0 text-text-tertiary transition-transform duration-200 ${expanded ? 'rotate-180' : ''}`}
          aria-hidden="true"
        >
          expand_more
        </span>
      </div>
      {expanded && (
        <ul id={itemsId} className="border-t border-white/5 bg-black/10" aria-label={`Items of ${category.label}`}>
          {category.items.map((item, i) => {
            const description = itemDescription(item.label);
            return (
              <li key={`${i}:${item.path}`} className="flex items-start gap-3 px-4 py-2.5 pl-[68px]" data-testid="category-item">
                <span className="material-icons mt-0.5 shrink-0 text-text-muted" style={{ fontSize: 18 }} aria-hidden="true">
                  insert_drive_file
                </span>
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="font-medium text-text-secondary">{item.label}</span>
                  {description && <span className="text-[12px] text-text-tertiary">{description}</span>}
                  <span className="truncate font-mono text-[11px] text-text-muted" title={item.path}>
                    {item.path}
                  </span>
                </div>
                <span className="shrink-0 text-[12px] text-text-secondary tabular-nums">{formatBytes(item.size)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
