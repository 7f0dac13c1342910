'''A BlueZ stand-in whose devices are simulated drives.

On top of python-dbusmock's bluez5 template: each drive is a Device1 that
advertises the drive service, resolves its services on Connect, and carries
one GattService1 with a write characteristic (ABF2) and a notify
characteristic (ABF1). Bytes written to ABF2 go to the drive's serial line
(a pseudo-terminal of the simulated drive program); what the drive answers
comes back as ABF1 value changes, cut to the link's payload size.
'''

import os
import termios
import tty

import dbus
from gi.repository import GLib

from dbusmock import mockobject
from dbusmock.templates.bluez5 import (BUS_NAME, MAIN_OBJ, SYSTEM_BUS, IS_OBJECT_MANAGER,  # noqa: F401
                                       BLUEZ_MOCK_IFACE, DEVICE_IFACE, AddAdapter, AddDevice, RemoveAdapter)
from dbusmock.templates.bluez5 import load as bluez5_load

SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
DRIVE_SERVICE = '0000abf0-0000-1000-8000-00805f9b34fb'
NOTIFY_UUID = '0000abf1-0000-1000-8000-00805f9b34fb'
WRITE_UUID = '0000abf2-0000-1000-8000-00805f9b34fb'

BRIDGES = {}


class Bridge:
    '''The serial line of one drive; mode "pty" (a path), "echo", "silent" or "refuse".'''

    def __init__(self, mode, mtu):
        self.mode = mode
        self.mtu = mtu
        self.fd = None
        self.watch = None
        self.notify = None
        self.notifying = False
        if mode not in ('echo', 'silent', 'refuse'):
            self.fd = os.open(mode, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(self.fd)
            attrs = termios.tcgetattr(self.fd)
            attrs[4] = attrs[5] = termios.B115200
            termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
            termios.tcflush(self.fd, termios.TCIOFLUSH)
            self.watch = GLib.io_add_watch(self.fd, GLib.IO_IN, self._readable)

    def write(self, data):
        if self.mode == 'echo':
            self.send(bytes(data))
        elif self.fd is not None:
            os.write(self.fd, bytes(data))

    def _readable(self, fd, _cond):
        try:
            data = os.read(fd, 4096)
        except BlockingIOError:
            return True
        except OSError:
            return False
        self.send(data)
        return True

    def send(self, data):
        if not self.notifying or self.notify is None:
            return
        step = max(1, self.mtu - 3)
        for i in range(0, len(data), step):
            chunk = data[i:i + step]
            self.notify.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
                CHAR_IFACE, {'Value': dbus.Array(chunk, signature='y', variant_level=1)}, []])

    def close(self):
        if self.watch is not None:
            GLib.source_remove(self.watch)
            self.watch = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _drive_connect(device):
    bridge = BRIDGES.get(device.__dbus_object_path__)
    if bridge is not None and bridge.mode == 'refuse':
        raise dbus.exceptions.DBusException('Connection refused', name='org.bluez.Error.Failed')
    device.connected = True
    device.UpdateProperties(DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1),
                                           'ServicesResolved': dbus.Boolean(True, variant_level=1)})


def _drive_disconnect(device):
    if not device.connected:
        raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
    device.connected = False
    bridge = BRIDGES.get(device.__dbus_object_path__)
    if bridge is not None:
        bridge.notifying = False
    device.UpdateProperties(DEVICE_IFACE, {'Connected': dbus.Boolean(False, variant_level=1),
                                           'ServicesResolved': dbus.Boolean(False, variant_level=1)})


def _write_value(char, value, _options):
    device = mockobject.objects[char.device_path]
    if not device.connected:
        raise dbus.exceptions.DBusException('Not connected', name='org.bluez.Error.Failed')
    BRIDGES[char.device_path].write(value)


def _start_notify(char):
    BRIDGES[char.device_path].notifying = True


def _stop_notify(char):
    BRIDGES[char.device_path].notifying = False


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sssnqs', out_signature='s')
def AddDrive(self, adapter, address, name, rssi, mtu, line):
    '''Adds a drive: line is a pty path, or "echo", "silent" or "refuse".'''
    path = AddDevice(self, adapter, address, name)
    device = mockobject.objects[path]
    device.AddMethods(DEVICE_IFACE, [('Connect', '', '', _drive_connect), ('Disconnect', '', '', _drive_disconnect)])
    device.UpdateProperties(DEVICE_IFACE, {'UUIDs': dbus.Array([DRIVE_SERVICE], signature='s', variant_level=1),
                                           'RSSI': dbus.Int16(rssi, variant_level=1)})
    bridge = Bridge(line, mtu)
    BRIDGES[path] = bridge
    service = path + '/service000a'
    self.AddObject(service, SERVICE_IFACE, {
        'UUID': dbus.String(DRIVE_SERVICE, variant_level=1),
        'Device': dbus.ObjectPath(path, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
    }, [])
    chars = [
        ('/char000b', WRITE_UUID, ['write-without-response', 'write'],
         [('WriteValue', 'aya{sv}', '', _write_value)]),
        ('/char000d', NOTIFY_UUID, ['notify'],
         [('StartNotify', '', '', _start_notify), ('StopNotify', '', '', _stop_notify)]),
    ]
    for suffix, uuid, flags, methods in chars:
        cpath = service + suffix
        self.AddObject(cpath, CHAR_IFACE, {
            'UUID': dbus.String(uuid, variant_level=1),
            'Service': dbus.ObjectPath(service, variant_level=1),
            'Flags': dbus.Array(flags, signature='s', variant_level=1),
            'MTU': dbus.UInt16(mtu, variant_level=1),
            'Value': dbus.Array([], signature='y', variant_level=1),
        }, methods)
        mockobject.objects[cpath].device_path = path
    bridge.notify = mockobject.objects[service + '/char000d']
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def RemoveDrive(self, adapter, address):
    '''The drive vanishes: its objects go, as when it leaves the range.'''
    path = '/org/bluez/' + adapter + '/dev_' + address.replace(':', '_').upper()
    manager = mockobject.objects['/']
    for p in sorted([p for p in mockobject.objects if p.startswith(path)], reverse=True):
        ifaces = list(mockobject.objects[p].props.keys())
        self.RemoveObject(p)
        manager.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesRemoved', 'oas',
                           [dbus.ObjectPath(p), ifaces])
    bridge = BRIDGES.pop(path, None)
    if bridge is not None:
        bridge.close()


def load(mock, parameters):
    bluez5_load(mock, parameters)
