// Stand-in for the interface: shows that the page reached the engine through the bridge.
'use strict';

const status = document.getElementById('status');
if (window.quarnel) {
  status.textContent = '✓';
} else {
  status.textContent = '✗';
}
