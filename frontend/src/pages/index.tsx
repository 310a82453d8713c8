// The pages the frame switches between. Screens not built yet stand in as
// placeholders with the same names.
import { Placeholder } from './Placeholder';

export { Dashboard } from '../screens/dashboard/Dashboard';
export { ResultsExplorer } from '../screens/explorer/ResultsExplorer';
export { DeepCleanPage } from '../screens/deepclean/DeepCleanPage';
export { ProjectCleanupPage } from '../screens/projects/ProjectCleanupPage';

export function AppCleanerPage() {
  return <Placeholder title="App Cleaner" icon="rocket_launch" text="Installed applications and their data will be listed here." />;
}
