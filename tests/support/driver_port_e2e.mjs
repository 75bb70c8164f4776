// The end-to-end launcher's driver: a port that another socket holds on 127.0.0.1 (as any
// connection's local end may take the port a script found free, before its driver listens)
// does not keep the driver from listening and the program from being driven.
// Usage: node tests/support/driver_port_e2e.mjs PATH-TO-BINARY
import net from 'node:net';
import { check, freePort, startProgram, stepRunner } from '../e2e/webdriver.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: driver_port_e2e.mjs BINARY');
  process.exit(2);
}
const port = await freePort();
const holder = net.createServer();
await new Promise((r, j) => holder.once('error', j).listen(port, '127.0.0.1', r));

const { run, finish } = stepRunner();
await run('the driver listens and the program is driven while 127.0.0.1 holds its port', async () => {
  const { session: s } = await startProgram(binary, { port });
  try {
    check((await s.eval('return 6 * 7')) === 42, 'the page did not answer');
  } finally {
    await s.close();
  }
});
holder.close();
finish('driver port');
