// Runs only the IPC server of the open local presence server, for the presence client's
// integration test: no bridge, no process scanning. It listens on the Unix socket under
// XDG_RUNTIME_DIR (which must name a test folder) and on a loopback port.
import process from 'node:process';

if (!process.env.XDG_RUNTIME_DIR) {
  console.error('serve.mjs: set XDG_RUNTIME_DIR to the folder to listen in');
  process.exit(2);
}
process.env.ARRPC_NO_PROCESS_SCANNING = '1';

// The socket path is fixed when the module loads, so the environment is set first.
const { default: Server } = await import('arrpc/src/server.js');
await new Server();
