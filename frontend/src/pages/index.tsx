// The pages the frame switches between.

export { Dashboard } from '../screens/dashboard/Dashboard';
export { ResultsExplorer } from '../screens/explorer/ResultsExplorer';
export { DeepCleanPage } from '../screens/deepclean/DeepCleanPage';
export { AppCleanerPage } from '../screens/appcleaner/AppCleanerPage';
export { ProjectCleanupPage } from '../screens/projects/ProjectCleanupPage';
