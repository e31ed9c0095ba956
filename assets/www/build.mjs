// Bundles the web user interface into one folder of the card's asset tree:
//   node build.mjs <folder of the device-state .proto files> <output folder>
// The schema is read here, with the same .proto files the firmware encodes with, and travels in the
// bundle as protobufjs's JSON form, so the page needs neither the parser nor a request for them.
import { build } from 'esbuild';
import protobuf from 'protobufjs';
import { copyFileSync, mkdirSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [protoDir, outDir] = process.argv.slice(2);
if (!protoDir || !outDir) {
  console.error('usage: node build.mjs <proto folder> <output folder>');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));

const root = new protobuf.Root();
root.resolvePath = (_origin, target) => join(protoDir, target.replace(/^.*\//, ''));
root.loadSync(readdirSync(protoDir).filter((name) => name.endsWith('.proto')).map((name) => join(protoDir, name)),
  { keepCase: true });
root.resolveAll();
const schema = JSON.stringify(root.toJSON());

const schemaPlugin = {
  name: 'device-state-schema',
  setup(b) {
    b.onResolve({ filter: /^device-state-schema$/ }, () => ({ path: 'schema', namespace: 'device-state' }));
    b.onLoad({ filter: /.*/, namespace: 'device-state' }, () => ({ contents: schema, loader: 'json' }));
  },
};

mkdirSync(outDir, { recursive: true });
await build({
  entryPoints: [join(here, 'src', 'main.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['es2020'],
  legalComments: 'none',
  outfile: join(outDir, 'app.js'),
  plugins: [schemaPlugin],
  logLevel: 'warning',
});
await build({
  entryPoints: [join(here, 'style.css')],
  bundle: true,
  minify: true,
  outfile: join(outDir, 'app.css'),
  logLevel: 'warning',
});
copyFileSync(join(here, 'index.html'), join(outDir, 'index.html'));
