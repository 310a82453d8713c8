// How the window is painted. The shell looks for a GPU at start; without one
// the web view paints on the CPU and the shell marks <html> with the class
// "opaque-panels" before the page's scripts run.

export function paintsOnCpu(doc: Document = document): boolean {
  return doc.documentElement.classList.contains('opaque-panels');
}
