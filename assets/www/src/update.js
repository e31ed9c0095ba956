// The updater's work in words, from GET /api/update/status, and when an install the page watches
// has ended. A failed step is followed at once by the end of the session, which reads "ok" again:
// a watch keeps the failure it saw so that the end is not told as a success.

const ACTIONS = {
  download: 'Downloading',
  sha_verification: 'Verifying the bundle',
  unpack: 'Unpacking',
  prepare: 'Preparing the installation',
  apply: 'Restarting into the update',
};

const RUNNING = new Set(['session_start', 'action_begin', 'action_progress', 'detail_change']);

/** A watch's state after one more status read: { text, failed, ended, applying }. */
export function watchInstall(previous, install) {
  const seen = previous ?? { text: '', failed: '', ended: false, applying: false };
  if (!install) return seen;
  const { event, action, status } = install;
  const failed = event === 'action_done' && status !== 'ok' ? `${ACTIONS[action] ?? action} failed (${status})` : seen.failed;
  const applying = seen.applying || action === 'apply';
  if (failed) return { text: failed, failed, ended: true, applying };
  if (event === 'session_stop' || event === 'none') {
    return { text: applying ? ACTIONS.apply : 'No installation running', failed, ended: true, applying };
  }
  let text = ACTIONS[action] ?? (RUNNING.has(event) ? 'Starting' : '');
  const total = install.download?.total_bytes ?? 0;
  if (action === 'download' && total > 0) {
    text += ` ${Math.floor((100 * (install.download.received_bytes ?? 0)) / total)} %`;
  }
  return { text, failed, ended: false, applying };
}

/** The last check in words; '' before any. */
export function checkText(check) {
  if (!check) return '';
  if (check.event === 'start') return 'Checking for an update';
  switch (check.status) {
    case 'available': return `Version ${check.available_version} is available`;
    case 'not_available': return 'This is the latest firmware';
    case 'failure': return 'The check failed';
    default: return '';
  }
}
