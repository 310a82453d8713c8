// The pages the frame switches between. Screens not built yet stand in as
// placeholders with the same names.
import { Placeholder } from './Placeholder';

export { Dashboard } from '../screens/dashboard/Dashboard';
export { ResultsExplorer } from '../screens/explorer/ResultsExplorer';
export { DeepCleanPage } from '../screens/deepclean/DeepCleanPage';
export { AppCleanerPage } from '../screens/appcleaner/AppCleanerPage';

export function DeveloperPage() {
  return <Placeholder title="Project Cleanup" icon="terminal" text="Build artifacts of your projects will be listed here." />;
}

