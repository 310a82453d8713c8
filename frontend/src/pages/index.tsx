// The pages the frame switches between. Screens not built yet stand in as
// placeholders with the same names.
import { Placeholder } from './Placeholder';

export { Dashboard } from '../screens/dashboard/Dashboard';
export { ResultsExplorer } from '../screens/explorer/ResultsExplorer';
export { AppCleanerPage } from '../screens/appcleaner/AppCleanerPage';

export function DeepCleanPage() {
  return <Placeholder title="Deep Clean" icon="delete_sweep" text="System junk, caches and the Trash will be listed here." />;
}

export function DeveloperPage() {
  return <Placeholder title="Project Cleanup" icon="terminal" text="Build artifacts of your projects will be listed here." />;
}

