// Runs every corpus input through Node's WHATWG URL parser and prints href or "failure".
// Given the url_dump tool as well, runs the same inputs through ours and fails on any difference.
'use strict';
const fs = require('fs');
const { spawnSync } = require('child_process');

const [corpusPath, dumpPath] = process.argv.slice(2);
if (!corpusPath) {
  console.error('usage: node url_node_check.js url_corpus.json [url_dump]');
  process.exit(2);
}
const inputs = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));

const nodeResults = inputs.map((input) => {
  try {
    return new URL(input).href;
  } catch {
    return 'failure';
  }
});

if (!dumpPath) {
  inputs.forEach((input, i) => console.log(`${JSON.stringify(input)}\t${nodeResults[i]}`));
  process.exit(0);
}

const run = spawnSync(dumpPath, [], {
  input: inputs.map((s) => JSON.stringify(s)).join('\n') + '\n',
  encoding: 'utf8',
  maxBuffer: 64 * 1024 * 1024,
});
if (run.status !== 0) {
  console.error(`url_dump exited with ${run.status}: ${run.stderr || run.error}`);
  process.exit(1);
}
const ours = run.stdout.split('\n');
let differences = 0;
inputs.forEach((input, i) => {
  if (ours[i] !== nodeResults[i]) {
    ++differences;
    console.log(`DIFF ${JSON.stringify(input)}\n  node: ${nodeResults[i]}\n  ours: ${ours[i]}`);
  }
});
console.log(`${inputs.length} inputs, ${differences} differences`);
process.exit(differences === 0 ? 0 : 1);
