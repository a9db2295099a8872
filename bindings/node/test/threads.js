// Threads that ran before readerkit.dll was loaded fail as every other: two
// Workers start at once, and the first to open a reader loads the DLL, which
// never saw the other's thread start; each fails every kind of call three
// times, and the process lives on.
//   node threads.js
// Prints "threads: ok" and exits 0.
'use strict';

const assert = require('assert');
const { Worker, isMainThread, workerData, parentPort } = require('worker_threads');

async function inWorker() {
  const readerkit = require('readerkit');
  const reader = readerkit.open(workerData);
  for (let round = 0; round < 3; ++round) {
    for (const call of [() => reader.readBlockSync(4), () => reader.ndefReadSync(),
      () => reader.loginSync(1, 'A', 'FFFFFFFFFFFF')]) {
      assert.throws(call, (error) => error instanceof readerkit.ReaderKitError &&
        error.status === 10003);
    }
  }
  await reader.close();
  return 'failed as expected';
}

async function main() {
  // readerkit is not loaded here: the Workers' threads exist before it is.
  const results = ['COM1', 'USB1'].map((port) => new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: port });
    worker.once('message', resolve);
    worker.once('error', reject);
  }));
  assert.deepStrictEqual(await Promise.all(results),
    ['failed as expected', 'failed as expected']);
  console.log('threads: ok');
}

if (isMainThread) {
  main().then(() => process.exit(0), (error) => {
    console.log(`threads failed: ${error.stack}`);
    process.exit(1);
  });
} else {
  inWorker().then((result) => parentPort.postMessage(result),
    (error) => parentPort.postMessage(`worker failed: ${error.stack}`));
}
