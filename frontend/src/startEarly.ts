// Imported first by main.tsx, so it runs before the rest of the page script
// (React above all) is evaluated: the start page's calls are answered while
// that work goes on, and the first render does not wait for them.
import { requestStartupFactsEarly } from './screens/dashboard/startupFacts';

requestStartupFactsEarly();
