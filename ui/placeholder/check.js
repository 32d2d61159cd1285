// Stand-in for the check-claim page.
'use strict';

document.getElementById('status').textContent = window.quarnel ? '✓' : '✗';
