// The stable code of a status, ReaderKitError's code: the name readerkit.dll
// gives it (rk_status_name: 'RK_E_DRIVER_LOGIN_FAILED') without 'RK_E_' ('RK_'
// for RK_OK) and without its table's 'KIT_', 'DRIVER_' or 'MIFARE_'
// ('LOGIN_FAILED'), unique for each status. A status the DLL has no name for
// is 'SYSTEM_ERROR' below -32768 (an HRESULT), 'DRIVER_ERROR' from -32768 to
// -1 (a driver result the kit has no text for) and 'UNKNOWN_STATUS' above 0.
'use strict';

function statusCode(name, status) {
  if (name) {
    return name.replace(/^RK_(E_)?/, '').replace(/^(KIT|DRIVER|MIFARE)_/, '');
  }
  if (status < -32768) {
    return 'SYSTEM_ERROR';
  }
  return status < 0 ? 'DRIVER_ERROR' : 'UNKNOWN_STATUS';
}

module.exports = { statusCode };
