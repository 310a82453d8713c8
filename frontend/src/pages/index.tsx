// The pages the frame switches between. Screens not built yet stand in as
// placeholders with the same names.
import { Placeholder } from './Placeholder';

export { Dashboard } from '../screens/dashboard/Dashboard';
export { ResultsExplorer } from '../screens/explorer/ResultsExplorer';
export { ProjectCleanupPage } from '../screens/projects/ProjectCleanupPage';

export function DeepCleanPage() {
  return <Placeholder title="Deep Clean" icon="delete_sweep" text="System junk, caches and the Trash will be listed here." />;
}

export function AppCleanerPage() {
  return <Placeholder title="App Cleaner" icon="rocket_launch" text="Installed applications and their data will be listed here." />;
}
