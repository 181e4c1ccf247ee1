// The script-runtime baseline for the bridge's idle cost: one TLS WebSocket to the service's
// wake-up endpoint, held idle with the same 25-second ping the daemon sends.
// Reads KESTRELVANE_API_URL and KESTRELVANE_TOKEN; trusts NODE_EXTRA_CA_CERTS. Prints
// "connected" once the socket is open and exits when it closes.
import { createHash, randomBytes } from 'node:crypto';
import https from 'node:https';

const base = new URL(process.env.KESTRELVANE_API_URL ?? '');
const token = process.env.KESTRELVANE_TOKEN ?? '';
const bearer = 'bearer.' + Buffer.from(token).toString('base64url');
const key = randomBytes(16).toString('base64');
const maxFrame = 1 << 20;

function frame(opcode, payload) {
  const mask = randomBytes(4);
  const body = Buffer.from(payload);
  if (body.length > 125) throw new Error('only short frames are sent');
  const out = Buffer.alloc(6 + body.length);
  out[0] = 0x80 | opcode;
  out[1] = 0x80 | body.length;
  mask.copy(out, 2);
  for (let i = 0; i < body.length; i++) out[6 + i] = body[i] ^ mask[i % 4];
  return out;
}

function hold(socket, head) {
  let pending = head;
  const ping = setInterval(() => socket.write(frame(0x1, '{"type":"ping"}')), 25_000);
  const end = () => {
    clearInterval(ping);
    socket.destroy();
  };
  socket.on('close', end);
  socket.on('error', end);
  socket.on('data', (chunk) => {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    for (;;) {
      if (pending.length < 2) return;
      const opcode = pending[0] & 0x0f;
      let length = pending[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (pending.length < 4) return;
        length = pending.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (pending.length < 10) return;
        const big = pending.readBigUInt64BE(2);
        length = big > BigInt(maxFrame) ? maxFrame + 1 : Number(big);
        at = 10;
      }
      if (pending[1] & 0x80 || length > maxFrame) return end(); // servers never mask; no huge frames
      if (pending.length < at + length) return;
      const payload = pending.subarray(at, at + length);
      pending = pending.subarray(at + length);
      if (opcode === 0x8) return end();
      if (opcode === 0x9) socket.write(frame(0xa, payload));
    }
  });
}

const request = https.request({
  host: base.hostname,
  port: base.port || 443,
  path: '/api/agent-bridge/live',
  headers: {
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': key,
    'Sec-WebSocket-Protocol': `kv-bridge, ${bearer}`,
  },
});
request.on('upgrade', (response, socket, head) => {
  const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  if (response.headers['sec-websocket-accept'] !== accept) {
    socket.destroy();
    process.exitCode = 1;
    return;
  }
  console.log('connected');
  hold(socket, head);
});
request.on('response', () => (process.exitCode = 1));
request.on('error', () => (process.exitCode = 1));
request.end();
