// The device's GET replies turned into the stream's forms, so that a card shows what holds as
// soon as the page opens: the stream sends changes only, and a quiet device would otherwise leave
// a card empty until something changes. What the stream has sent always wins over these.

const STREAM_SECURITY = {
  Open: 'OPEN', WPA: 'WPA', WPA2: 'WPA2', WEP: 'WEP', 'WPA/WPA2': 'WPA_WPA2', WPA3: 'WPA3', 'WPA2/WPA3': 'WPA2_WPA3',
};
const WIFI_STATUS = { connected: 'CONNECTED', connecting: 'CONNECTING', disconnecting: 'DISCONNECTING', reconnecting: 'RECONNECTING' };

/** GET /api/wifi/status as the stream's Wifi message. */
export function wifiOfStatus(reply) {
  if (!reply || typeof reply.state !== 'string') return null;
  const status = WIFI_STATUS[reply.state];
  if (!status) return reply.state === 'disconnected' ? { disconnected: {} } : { unknown: {} };
  const connected = { status };
  if (reply.ssid !== undefined) connected.ssid = reply.ssid;
  if (reply.bssid !== undefined) connected.bssid = reply.bssid;
  if (reply.channel !== undefined) connected.channel = reply.channel;
  if (reply.rssi !== undefined) connected.rssi = reply.rssi;
  if (reply.security !== undefined) connected.security = STREAM_SECURITY[reply.security] || 'UNKNOWN';
  const wifi = { connected };
  const ip = reply.ip_config;
  if (ip && ip.address && ip.ip_type !== 'ipv6') {
    wifi.ip_addresses = [{ protocol: 'IPV4', method: ip.ip_method === 'static' ? 'STATIC' : 'DHCP', address: ip.address }];
  }
  return wifi;
}

// The Bluetooth states by number: the route's names and the stream's enumeration count alike.
const BLE_NAMES = ['reset', 'initialization', 'disabled', 'enabled', 'connectable', 'connected', 'internal error'];
const BLE_STREAM = ['RESET', 'INITIALIZATION', 'READY', 'ADVERTISING', 'CONNECTABLE', 'CONNECTED', 'ERROR'];

/** GET /api/ble/status as the stream's Ble message. */
export function bleOfStatus(reply) {
  const index = BLE_NAMES.indexOf(reply?.status);
  if (index < 0) return null;
  const ble = { status: BLE_STREAM[index] };
  if (reply.address) ble.remote_address = reply.address;
  return ble;
}

/** The Bluetooth state in the device's own words ("enabled", "connected to …"). */
export function bleText(ble) {
  if (!ble) return null;
  const index = BLE_STREAM.indexOf(ble.status || 'RESET');
  const name = BLE_NAMES[index] ?? 'unknown';
  return ble.remote_address ? `${name} to ${ble.remote_address}` : name;
}

/**
 * GET /api/display/brightness as the stream's Brightness message. The route tells the setting
 * only: in automatic mode the level in use is left out (null) until the stream reports it.
 */
export function brightnessOfRoute(reply) {
  if (!reply || typeof reply.value !== 'string') return null;
  if (reply.value === 'auto') return { automatic: {} };
  const level = Number(reply.value);
  return Number.isFinite(level) ? { manual: { brightness: level }, actual_brightness: level } : null;
}

/** The brightness in words: the setting and the level in use when it is known. */
export function brightnessText(brightness) {
  if (!brightness) return null;
  const actual = brightness.actual_brightness;
  if (brightness.automatic) return actual === undefined ? 'automatic' : `automatic, now ${actual} %`;
  return `${brightness.manual?.brightness ?? actual ?? 0} %`;
}

/**
 * A scan's signal in dBm. The scan route reports the strength as a byte without its sign (40 for
 * -40 dBm); a stored negative value or a two's-complement byte reads the same.
 */
export function scanDbm(rssi) {
  const value = Number(rssi) || 0;
  if (value > 127) return value - 256;
  return value > 0 ? -value : value;
}

/** Scan results, strongest first, each with its signal in dBm. */
export function networksByStrength(networks) {
  return (networks ?? []).map((n) => ({ ...n, dbm: scanDbm(n.rssi) })).sort((a, b) => b.dbm - a.dbm);
}

// What the device takes in a name: ASCII letters, digits and these marks.
const NAME_MARKS = ' !()-_=+;:,.?\'|@#$%^&*[]{}/\\"<>';
export const NAME_MAX = 20;

/** The device's own error text for a name it would refuse, or '' when it takes the name. */
export function nameProblem(name) {
  // The device counts bytes: a letter outside ASCII takes two or more.
  const bytes = new TextEncoder().encode(name).length;
  if (bytes === 0) return 'Name is empty';
  if (bytes > NAME_MAX) return 'Name is too long';
  for (const c of name) {
    if (!/^[A-Za-z0-9]$/.test(c) && !NAME_MARKS.includes(c)) return 'Name contains disallowed character';
  }
  if (name.trim() === '') return 'Name consists of only spaces';
  return '';
}

/** The Wi-Fi state in words: the network, its signal and channel, the address. */
export function wifiText(wifi) {
  if (!wifi) return null;
  if (wifi.connected) {
    const c = wifi.connected;
    const status = (c.status || 'CONNECTED').toLowerCase();
    const address = wifi.ip_addresses?.[0]?.address;
    // Until the radio reports its signal the device holds channel 0 and -99 dBm: no figures yet.
    const figures = c.channel ? ` (${c.rssi ?? 0} dBm, channel ${c.channel})` : ' (signal not reported yet)';
    return `${status}${c.ssid ? ` to ${c.ssid}` : ''}${figures}${address ? `, ${address}` : ''}`;
  }
  return wifi.disconnected ? 'disconnected' : 'unknown';
}
