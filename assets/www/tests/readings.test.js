import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bleOfStatus, bleText, brightnessOfRoute, brightnessText, nameProblem, networksByStrength, wifiOfStatus, wifiText,
} from '../src/readings.js';

test('the Wi-Fi route reads as the stream, and the page tells the network with its figures', () => {
  const connected = {
    state: 'connected', ssid: 'Home', security: 'WPA2/WPA3', bssid: '02:00:00:00:01:00', channel: 6, rssi: -40,
    ip_config: { ip_method: 'dhcp', ip_type: 'ipv4', address: '10.0.0.5' },
  };
  assert.deepEqual(wifiOfStatus(connected), {
    connected: { status: 'CONNECTED', ssid: 'Home', bssid: '02:00:00:00:01:00', channel: 6, rssi: -40, security: 'WPA2_WPA3' },
    ip_addresses: [{ protocol: 'IPV4', method: 'DHCP', address: '10.0.0.5' }],
  });
  assert.deepEqual(wifiOfStatus({ state: 'disconnected' }), { disconnected: {} });
  assert.deepEqual(wifiOfStatus({ state: 'connecting' }), { connected: { status: 'CONNECTING' } });
  assert.deepEqual(wifiOfStatus({ state: 'unknown' }), { unknown: {} });
  assert.equal(wifiOfStatus({ error: 'WiFi service not available' }), null);

  // The page's words: the figures once the radio has reported them, else no made-up ones.
  assert.equal(wifiText(wifiOfStatus(connected)), 'connected to Home (-40 dBm, channel 6), 10.0.0.5');
  assert.equal(wifiText({ connected: { ssid: 'Home', rssi: -99 }, ip_addresses: [{ address: '10.0.0.5' }] }),
    'connected to Home (signal not reported yet), 10.0.0.5');
  assert.equal(wifiText({ disconnected: {} }), 'disconnected');
});

test('Bluetooth and brightness from their routes, in words', () => {
  assert.deepEqual(bleOfStatus({ status: 'enabled' }), { status: 'ADVERTISING' });
  assert.equal(bleText(bleOfStatus({ status: 'disabled' })), 'disabled');
  assert.equal(bleText({ status: 'CONNECTED', remote_address: 'aa:bb' }), 'connected to aa:bb');
  assert.equal(bleText({}), 'reset', 'the stream leaves out a zero status');
  assert.equal(bleOfStatus({ status: 'sleeping' }), null);
  assert.equal(brightnessText(brightnessOfRoute({ value: 'auto' })), 'automatic');
  assert.equal(brightnessText({ automatic: {}, actual_brightness: 90 }), 'automatic, now 90 %');
  assert.equal(brightnessText(brightnessOfRoute({ value: '35' })), '35 %');
  assert.equal(brightnessOfRoute({ value: 'x' }), null);
});

test('scanned networks in dBm, strongest first', () => {
  const shown = networksByStrength([{ ssid: 'Far', rssi: 70 }, { ssid: 'Near', rssi: 45 }, { ssid: 'Signed', rssi: -60 },
    { ssid: 'Byte', rssi: 200 }]);
  assert.deepEqual(shown.map((n) => [n.ssid, n.dbm]), [['Near', -45], ['Byte', -56], ['Signed', -60], ['Far', -70]]);
});

test('a name is judged as the device judges it, with its words', () => {
  const cases = [
    ['Desk 7', ''],
    ['', 'Name is empty'],
    ['a'.repeat(20), ''],
    ['a'.repeat(21), 'Name is too long'],
    ['é'.repeat(11), 'Name is too long'],
    ['Café', 'Name contains disallowed character'],
    ['a~b', 'Name contains disallowed character'],
    ['a`b', 'Name contains disallowed character'],
    ['   ', 'Name consists of only spaces'],
    ['(x) [y] {z} <w> "q" \\ / | @#$%^&*_=+;:,.?\'!-', 'Name is too long'],
    ['<a>"b"\\c/|@#$%^&*', ''],
  ];
  for (const [name, problem] of cases) assert.equal(nameProblem(name), problem, JSON.stringify(name));
});
