// npkill's own search and sizing, without its terminal screen, writing JSON.
// The pinned version has no JSON output of its own, so this runs the same
// pipeline its controller runs on Linux: the worker threads list the tree and
// report every node_modules (pruned), and each one is sized with the same
// service (du -sk), two at a time as npkill does. The last-modified look-up
// that npkill also makes per result is left out: only listing and sizing are
// timed.
//
// usage: node npkill_json.mjs ROOT
// prints {"elapsed_ms": n, "results": [{"path": p, "size_kb": n}, ...]}
import { from } from 'rxjs';
import { filter, map, mergeMap } from 'rxjs/operators';

import { LinuxFilesService, StreamService } from './node_modules/npkill/lib/services/index.js';
import { FileWorkerService } from './node_modules/npkill/lib/services/files/files.worker.service.js';
import { LoggerService } from './node_modules/npkill/lib/services/logger.service.js';
import { SearchStatus } from './node_modules/npkill/lib/models/search-state.model.js';

const root = process.argv[2];
if (!root) {
  console.error('usage: node npkill_json.mjs ROOT');
  process.exit(2);
}

const logger = new LoggerService();
const files = new LinuxFilesService(new StreamService(), new FileWorkerService(logger, new SearchStatus()));
const results = [];
const start = process.hrtime.bigint();

files
  .listDir({ path: root, target: 'node_modules' })
  .pipe(
    mergeMap((chunk) => from(chunk.split('\n'))),
    filter((path) => path !== ''),
    mergeMap((path) => files.getFolderSize(path).pipe(map((kb) => ({ path, size_kb: Number(kb) }))), 2),
  )
  .subscribe({
    next: (r) => results.push(r),
    error: (e) => {
      console.error(`npkill failed: ${e?.message ?? JSON.stringify(e)}`);
      process.exit(1);
    },
    complete: () => {
      const elapsed_ms = Number(process.hrtime.bigint() - start) / 1e6;
      process.stdout.write(JSON.stringify({ elapsed_ms, results }) + '\n');
      process.exit(0);
    },
  });
