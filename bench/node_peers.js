#!/usr/bin/env node
// What a Node.js user would write instead of `comid read`: node-serialport 13 with one of its
// parsers, and a dgram socket for a reader on UDP.
//
//   node node_peers.js KIND PORT BAUD [LENGTH]     (serial kinds)
//   node node_peers.js node_udp LISTEN_PORT SENDER_PORT
//
// Prints the lines `comid read --json` prints, one JSON object a line: first
// {"event":"initialized",...} once the port is open and its pending input discarded (as comid
// and pyserial do at open), then {"event":"read","n":..,"uid":..} per message. The UID is
// decoded as bench/peers.py decodes it. Ends when the port closes or on SIGTERM.
//
// bench/e2e.py installs the packages (bench/node/package.json) into the build folder and
// points NODE_PATH at them.
'use strict';

const dgram = require('dgram');

const READ_SIZE = 64;
const SILENCE_MS = 25;

function decode(text) {
  const trimmed = text.replace(/^[ \r\n\t]+|[ \r\n\t]+$/g, '');
  if (/^[0-9]+$/.test(trimmed)) {
    const value = Number(trimmed);
    if (value === 0) {
      return '';
    }
    return value <= 0xffffffff ? String(value).padStart(10, '0') : trimmed;
  }
  return trimmed;
}

let count = 0;
function emit(record) {
  // A pipe is written synchronously on Linux: each line is out when this returns.
  process.stdout.write(JSON.stringify(record) + '\n');
}
function deliver(data) {
  const text = typeof data === 'string' ? data : data.toString('latin1');
  count += 1;
  emit({event: 'read', n: count, uid: decode(text), list: [], ms: 0});
}
function ready(kind) {
  emit({event: 'initialized', ok: true, device: kind, type: 0});
}

// Each parser as its documentation shows it, on the line messages the bench sends.
const PARSERS = {
  node_readline: () => {
    const {ReadlineParser} = require('@serialport/parser-readline');
    return new ReadlineParser({delimiter: '\n'});
  },
  node_delimiter: () => {
    const {DelimiterParser} = require('@serialport/parser-delimiter');
    return new DelimiterParser({delimiter: '\n', includeDelimiter: true});
  },
  node_byte_length: (length) => {
    const {ByteLengthParser} = require('serialport');
    return new ByteLengthParser({length});
  },
  node_inter_byte: () => {
    const {InterByteTimeoutParser} = require('@serialport/parser-inter-byte-timeout');
    return new InterByteTimeoutParser({interval: SILENCE_MS, maxBufferSize: READ_SIZE});
  },
};

function serial(kind, path, baudRate, length) {
  const {SerialPort} = require('serialport');
  const parser = PARSERS[kind](length);
  const port = new SerialPort({path, baudRate, autoOpen: false});
  port.on('error', (error) => {
    process.stderr.write(`${path}: ${error.message}\n`);
    process.exit(1);
  });
  port.on('close', (error) => {
    // A hang-up (the simulated reader went away) closes the port with a disconnect error.
    if (error && !error.disconnected) {
      process.stderr.write(`${path} closed: ${error.message}\n`);
    }
    process.exit(0);
  });
  port.open((error) => {
    if (error) {
      process.stderr.write(`cannot open ${path}: ${error.message}\n`);
      process.exit(1);
    }
    port.flush((flushError) => {
      if (flushError) {
        process.stderr.write(`cannot flush ${path}: ${flushError.message}\n`);
        process.exit(1);
      }
      port.pipe(parser).on('data', deliver);
      ready(kind);
    });
  });
}

// Datagrams from the reader's address only, as comid's UDP transport takes them.
function udp(listenPort, senderPort) {
  const socket = dgram.createSocket('udp4');
  socket.on('message', (message, from) => {
    if (from.address === '127.0.0.1' && from.port === senderPort) {
      deliver(message);
    }
  });
  socket.on('error', (error) => {
    process.stderr.write(`udp: ${error.message}\n`);
    process.exit(1);
  });
  socket.bind(listenPort, '127.0.0.1', () => ready('node_udp'));
}

function main(argv) {
  const [kind, where, third, fourth] = argv;
  const number = (text) => (/^[0-9]+$/.test(text || '') ? Number(text) : NaN);
  process.on('SIGTERM', () => process.exit(0));
  if (kind === 'node_udp' && number(where) > 0 && number(third) > 0) {
    udp(number(where), number(third));
  } else if (kind in PARSERS && where && number(third) > 0) {
    const length = number(fourth);
    if (kind === 'node_byte_length' && !(length > 0)) {
      process.stderr.write('node_byte_length needs a LENGTH\n');
      process.exit(2);
    }
    serial(kind, where, number(third), length);
  } else {
    process.stderr.write(
        'usage: node_peers.js KIND PORT BAUD [LENGTH] | node_udp LISTEN_PORT SENDER_PORT\n' +
        `KIND: ${Object.keys(PARSERS).join(', ')}\n`);
    process.exit(2);
  }
}

main(process.argv.slice(2));
