// How long Node's event loop stalls while a Mifare 4K card is read whole
// (readData over the card's own list of data blocks), through the Promise
// calls and through the Sync ones, on each kind of reader: a 1 ms interval
// timer's ticks are timed, and the longest gap between two of them during the
// read is the stall. The same timer with no read gives its own jitter.
// Prints the figures; asserts nothing about them.
//   node event-loop.js READERSIM.EXE [ROUNDS]
'use strict';

const childProcess = require('child_process');
const { performance } = require('perf_hooks');
const readerkit = require('readerkit');

const [readersim, roundsText] = process.argv.slice(2);
const kRounds = Number(roundsText) || 5;
const kPcscPort = 'PCSC:ReaderSim Contactless 0';
const kPorts = ['COM1', 'USB1', kPcscPort];

function sim(...args) {
  const run = childProcess.spawnSync(readersim, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.status !== 0) {
    throw new Error(`readersim ${args.join(' ')}: ${run.error || `exit ${run.status}`} ${run.stdout}${run.stderr}`);
  }
}

// The longest gap between ticks of a 1 ms interval timer while work() runs,
// and how long work() took, in milliseconds. The timer ticks a few times
// before the work starts, so that the first gap is a gap of the loop's.
async function timed(work) {
  let last = 0;
  let longest = 0;
  let ticks = 0;
  let ticked = null;
  const timer = setInterval(() => {
    const now = performance.now();
    if (last !== 0) {
      longest = Math.max(longest, now - last);
    }
    last = now;
    ticks += 1;
    if (ticked && ticks >= 5) {
      ticked();
      ticked = null;
    }
  }, 1);
  await new Promise((resolve) => {
    ticked = resolve;
  });
  longest = 0;
  const start = performance.now();
  await work();
  const took = performance.now() - start;
  // The tick after the work ends closes the gap that spans it.
  await new Promise((resolve) => setTimeout(resolve, 2));
  clearInterval(timer);
  return { longest, took };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function ms(value) {
  return `${value.toFixed(1)} ms`.padStart(10);
}

async function main() {
  sim('reader', 'add', kPcscPort);
  const rows = [];
  for (const port of kPorts) {
    const card = `bench4k-${port.replace(/[^A-Za-z0-9]/g, '')}`;
    sim('new', '4k', card);
    sim('take', port);
    sim('put', card, port);
    const reader = readerkit.open(port);
    const { dataBlockCount } = await reader.connectCard();
    await reader.login(1, 'A', 'FFFFFFFFFFFF');
    const length = dataBlockCount * 16;
    const forms = {
      idle: () => new Promise((resolve) => setTimeout(resolve, 50)),
      Promise: () => reader.readData(0, length),
      Sync: async () => reader.readDataSync(0, length),
    };
    for (const [form, work] of Object.entries(forms)) {
      const runs = [];
      for (let round = 0; round < kRounds; ++round) {
        runs.push(await timed(work));
      }
      rows.push({ port, form, runs });
    }
    await reader.releaseCard();
    await reader.close();
    sim('take', port);
  }
  console.log(`event-loop: the longest gap of a 1 ms timer while a Mifare 4K card's data blocks ` +
    `are read whole, ${process.arch}, ${kRounds} round${kRounds === 1 ? '' : 's'} each ` +
    '(idle: a 50 ms wait)');
  console.log(`${'reader'.padEnd(30)}${'calls'.padEnd(9)}${'read'.padStart(10)}` +
    `${'gap, median'.padStart(14)}${'gap, most'.padStart(12)}`);
  for (const { port, form, runs } of rows) {
    const gaps = runs.map((run) => run.longest);
    console.log(`${port.padEnd(30)}${form.padEnd(9)}${ms(median(runs.map((run) => run.took)))}` +
      `${ms(median(gaps)).padStart(14)}${ms(Math.max(...gaps)).padStart(12)}`);
  }
}

main().then(() => process.exit(0), (error) => {
  console.log(`event-loop failed: ${error.stack}`);
  process.exit(1);
});
