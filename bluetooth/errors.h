/*
 * Defines the error values that the scan, characteristic, address and UUID code reports. They are
 * inline so that the whole program shares one object for each; a plain namespace constant would be
 * built separately in every source file, and comparison by identity between files would be lost.
 */
#pragma once
// The central's error values; callers compare by identity.

#include "utilx/error.h"

namespace bluetooth {

using utilx::Error;

// Scan returns this while an earlier scan is still draining its queue, not just while the watch
// runs.
inline const Error ErrScanInProgress = Error::New("bluetooth: a scan is already in progress");
inline const Error ErrNoScanInProgress = Error::New("bluetooth: there is no scan in progress");
// Comes from the property check, before the platform is asked to write; likewise for the other
// "not supported" values.
inline const Error ErrWriteNotSupported = Error::New("bluetooth: write not supported");
inline const Error ErrWriteWithoutResponseNotSupported = Error::New("bluetooth: write without response not supported");
inline const Error ErrWriteFailed = Error::New("bluetooth: write failed");
inline const Error ErrReadNotSupported = Error::New("bluetooth: read not supported");
inline const Error ErrNotifyNotSupported = Error::New("bluetooth: notify not supported");
inline const Error ErrIndicateNotSupported = Error::New("bluetooth: indicate not supported");
// For EnableNotifications, which picks the mode itself; an explicit mode gets one of the two
// errors above.
inline const Error ErrNotifyOrIndicateNotSupported = Error::New("bluetooth: notify or indicate not supported");
inline const Error ErrInvalidNotificationMode = Error::New("bluetooth: invalid notification mode");
inline const Error ErrEnableNotificationsFailed = Error::New("bluetooth: enable notifications failed");
inline const Error ErrParseMAC = Error::New("bluetooth: failed to parse MAC address");
inline const Error ErrUnmarshalMAC = Error::New("bluetooth: failed to unmarshal the binary MAC address");
inline const Error ErrParseUUID = Error::New("bluetooth: failed to parse UUID");
inline const Error ErrUnmarshalUUID = Error::New("bluetooth: failed to unmarshal the given binary UUID");
inline const Error ErrDeviceNotFound = Error::New("device with the given address was not found");
// The link to the device ended (it disconnected or vanished).
inline const Error ErrDisconnected = Error::New("bluetooth: device disconnected");
// No Bluetooth adapter on this system (or no Bluetooth service to ask).
inline const Error ErrNoAdapter = Error::New("bluetooth: no adapter");

}  // namespace bluetooth
