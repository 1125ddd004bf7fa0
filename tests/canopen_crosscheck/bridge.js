#!/usr/bin/env node
// Runs an independent CANopen node (the npm `canopen` package) as machine
// node 10 and joins it to the test through stdin/stdout, one line per event.
// With the argument "profile" it also holds the objects of the machine that
// the converter's client uses and produces heartbeats every 100 ms.
//   in:  "F <cob-id hex> <data hex>"  a CAN frame for the node
//        "GET <index hex> <sub>"      asks for the raw value of an object
//        "UP <index hex> <sub>"       uploads an object of node 1 (SDO client)
//        "DOWN <index hex> <sub> <data hex>"  downloads to an object of node 1
//   out: "F <cob-id hex> <data hex>"  a CAN frame the node sent
//        "T <node id>"                its heartbeat consumer lost that node
//        "W <index hex> <data hex>"   a download the node took into the block
//                                     receiver (0x5407:1, 0x5408:1)
//        "V <data hex>" / "V -"       the asked value / no such object
//        "R <data hex>" / "E <abort code hex>"  outcome of UP or DOWN
//        "READY"                      once the node runs
'use strict';

const readline = require('readline');
const { Device, DataType, ObjectType } = require('canopen');

const device = new Device({ id: 10 });
const eds = device.eds;

// Server channel for the service module (node 1): requests on 0x60A, answers on 0x58A.
eds.addSdoServerParameter(1, 0x58a, 0x60a);
// Client channel to the service module's own server: requests on 0x601, answers on 0x581.
eds.addSdoClientParameter(1, 0x601, 0x581);

function record(index, name, subs, objectType = ObjectType.RECORD) {
  eds.addEntry(index, { parameterName: name, objectType });
  for (const [sub, dataType, defaultValue] of subs) {
    const entry = { parameterName: `${name} ${sub}`, dataType };
    if (typeof defaultValue === 'number') entry.defaultValue = defaultValue;
    eds.addSubEntry(index, sub, entry);
    // Domains start with raw bytes of their own; the package gives them none.
    if (Buffer.isBuffer(defaultValue)) eds.getSubEntry(index, sub).raw = defaultValue;
  }
}

record(0x1016, 'Consumer heartbeat time', [[1, DataType.UNSIGNED32, 0]], ObjectType.ARRAY);
record(0x2222, 'Diagnose session', [[1, DataType.UNSIGNED8, 0]]);
record(0x2000, 'Record', [[1, DataType.DOMAIN, Buffer.alloc(1)]]);
record(0x1F50, 'Program data', [[1, DataType.DOMAIN, Buffer.alloc(1)]], ObjectType.ARRAY);

// The machine's objects: typed families (sub 0 = count), identity and modes,
// the error buffer and the record objects at their wire sizes. Values follow
// the simulated machine's profile so that both peers answer alike.
function profileValue(index, sub, size) {
  const v = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) v[i] = ((index >> 4) + sub * 17 + i * 29 + 1) & 0xff;
  return v;
}

function addProfile() {
  const entries = 4;
  const types = [DataType.UNSIGNED8, DataType.UNSIGNED16, DataType.UNSIGNED32, DataType.INTEGER8,
    DataType.INTEGER16, DataType.INTEGER32, DataType.REAL32];
  const sizes = [1, 2, 4, 1, 2, 4, 4];
  for (const base of [0x3000, 0x4000, 0x5000, 0x5100, 0x5200]) {
    for (let t = 0; t < 7; ++t) {
      const index = base + t;
      const subs = [];
      for (let sub = 1; sub <= entries; ++sub) subs.push([sub, types[t], profileValue(index, sub, sizes[t])]);
      record(index, `Family ${index.toString(16)}`, subs, ObjectType.ARRAY);
    }
  }
  const domain = (index, subs) => record(index, `Record ${index.toString(16)}`,
    subs.map(([sub, size]) => [sub, DataType.DOMAIN, profileValue(index, sub, size)]), ObjectType.ARRAY);
  eds.getSubEntry(0x2000, 1).raw = Buffer.from([0x01, 0x00, 0x04, 0x00, 0x00, 0x00]);
  record(0x2001, 'Module mode', [[1, DataType.UNSIGNED32, 0]]);
  record(0x5600, 'Machine mode', [[1, DataType.UNSIGNED32, 0]]);
  record(0x5301, 'Error buffer status', [[1, DataType.UNSIGNED32, 0x44332211]]);
  const four = [1, 2, 3, 4];
  domain(0x5300, four.map((sub) => [sub, 16]));
  domain(0x5403, four.map((sub) => [sub, 26]));
  domain(0x5400, [[1, 11]]);
  domain(0x5401, [[1, 3]]);
  domain(0x5402, [[1, 3]]);
  domain(0x5404, [[1, 13]]);
  domain(0x5405, [[1, 13]]);
  domain(0x5410, [[1, 60]]);
  // The program download and the block receiver: the node never restarts and
  // its flash status reads "ready" (2) at once.
  record(0x5406, 'Program control', [[1, DataType.UNSIGNED8, 0], [2, DataType.UNSIGNED8, 0]]);
  record(0x1F51, 'Program control', [[1, DataType.UNSIGNED8, 0]], ObjectType.ARRAY);
  record(0x1F57, 'Flash status', [[1, DataType.UNSIGNED32, 2]], ObjectType.ARRAY);
  domain(0x5407, [[1, 26]]);
  domain(0x5408, [[1, 1]]);
  for (const index of [0x5407, 0x5408]) {
    eds.getEntry(index).addListener('update', (obj) =>
      send(`W ${index.toString(16)} ${Buffer.from(obj.raw).toString('hex')}`));
  }
  eds.setIdentity({ vendorId: 0, productCode: 0, revisionNumber: 0x01030100, serialNumber: 0 });
  eds.setHeartbeatProducerTime(100);
}

if (process.argv[2] === 'profile') addProfile();

function send(line) {
  process.stdout.write(line + '\n');
}

device.addListener('message', (m) => {
  send(`F ${m.id.toString(16)} ${Buffer.from(m.data).toString('hex')}`);
});
device.nmt.on('timeout', (deviceId) => send(`T ${deviceId}`));
device.start();

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  const parts = line.trim().split(/\s+/);
  if (parts[0] === 'F') {
    device.receive({ id: parseInt(parts[1], 16), data: Buffer.from(parts[2] || '', 'hex') });
  } else if (parts[0] === 'GET') {
    const entry = eds.getSubEntry(parseInt(parts[1], 16), parseInt(parts[2], 10));
    send(entry && entry.raw ? `V ${Buffer.from(entry.raw).toString('hex')}` : 'V -');
  }
});
function outcome(promise) {
  promise
    .then((value) => send(`R ${value ? Buffer.from(value).toString('hex') : ''}`.trimEnd()))
    .catch((err) => send(`E ${typeof err.code === 'number' ? err.code.toString(16) : String(err.message)}`));
}

input.on('line', (line) => {
  const parts = line.trim().split(/\s+/);
  const index = parseInt(parts[1], 16);
  const subIndex = parseInt(parts[2], 10);
  if (parts[0] === 'UP') {
    outcome(device.sdo.upload({ serverId: 1, index, subIndex, dataType: DataType.DOMAIN }));
  } else if (parts[0] === 'DOWN') {
    outcome(device.sdo.download({
      serverId: 1, index, subIndex, data: Buffer.from(parts[3] || '', 'hex'), dataType: DataType.DOMAIN,
    }));
  }
});
input.on('close', () => process.exit(0));
send('READY');
