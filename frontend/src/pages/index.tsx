// The pages the frame switches between. Screens not built yet stand in as
// placeholders with the same names.
import { Placeholder } from './Placeholder';

export function Dashboard() {
  return <Placeholder title="Dashboard" icon="dashboard" text="Overview of your system storage and recent activities." />;
}

export function DeepCleanPage() {
  return <Placeholder title="Deep Clean" icon="delete_sweep" text="System junk, caches and the Trash will be listed here." />;
}

export function DeveloperPage() {
  return <Placeholder title="Project Cleanup" icon="terminal" text="Build artifacts of your projects will be listed here." />;
}

export function AppCleanerPage() {
  return <Placeholder title="App Cleaner" icon="rocket_launch" text="Installed applications and their data will be listed here." />;
}

export function ResultsExplorer() {
  return <Placeholder title="Results" icon="account_tree" text="The scanned folder tree will be shown here." />;
}
