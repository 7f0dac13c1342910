#!/usr/bin/python3
'''Starts a private D-Bus bus with the BlueZ stand-in of bluez_drives.py and
one adapter, and serves JSON control lines on standard input.

First output line: {"bus": ADDRESS}. Then, one answer line per command:
  {"cmd": "add_drive", "address": A, "name": N, "rssi": R, "mtu": M,
   "line": "sim" | "echo" | "silent" | "refuse", "args": [drivesim options]}
  {"cmd": "remove_drive", "address": A}
  {"cmd": "sim", "address": A, "control": {...}}  (a drivesim control line)
Standard input closing ends everything this started.

Usage: run_mock.py --drivesim PATH
'''

import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    drivesim = None
    if '--drivesim' in sys.argv:
        drivesim = sys.argv[sys.argv.index('--drivesim') + 1]
    children = []
    sims = {}

    def stop(*_):
        for p in list(sims.values()) + children[::-1]:
            try:
                p.terminate()
                p.wait(timeout=5)
            except Exception:  # noqa: BLE001
                p.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)

    daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=1'],
                              stdout=subprocess.PIPE, text=True)
    children.append(daemon)
    address = daemon.stdout.readline().strip()
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address, DBUS_SESSION_BUS_ADDRESS=address)
    mock = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--template',
                             os.path.join(HERE, 'bluez_drives.py')],
                            env=env, stdout=subprocess.DEVNULL, stderr=sys.stderr)
    children.append(mock)

    os.environ['DBUS_SYSTEM_BUS_ADDRESS'] = address
    import dbus  # after the address is set
    bus = dbus.SystemBus()
    control = None
    for _ in range(200):
        try:
            control = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
            control.AddAdapter('hci0', 'tunivo-test')
            break
        except dbus.exceptions.DBusException:
            time.sleep(0.05)
    else:
        print(json.dumps({'error': 'mock did not start'}), flush=True)
        stop()

    print(json.dumps({'bus': address}), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            answer = {'ok': True}
            if cmd['cmd'] == 'add_drive':
                mode = cmd.get('line', 'sim')
                if mode == 'sim':
                    p = subprocess.Popen([drivesim] + cmd.get('args', []), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
                    sims[cmd['address']] = p
                    mode = p.stdout.readline().strip()
                    answer['pty'] = mode
                answer['path'] = str(control.AddDrive('hci0', cmd['address'], cmd.get('name', ''),
                                                      cmd.get('rssi', -60), cmd.get('mtu', 23), mode))
            elif cmd['cmd'] == 'remove_drive':
                control.RemoveDrive('hci0', cmd['address'])
            elif cmd['cmd'] == 'add_device':
                answer['path'] = str(control.AddDevice('hci0', cmd['address'], cmd.get('name', '')))
            elif cmd['cmd'] == 'sim':
                p = sims[cmd['address']]
                p.stdin.write(json.dumps(cmd['control']) + '\n')
                p.stdin.flush()
                answer = json.loads(p.stdout.readline())
            else:
                answer = {'ok': False, 'error': 'unknown command'}
        except Exception as e:  # noqa: BLE001
            answer = {'ok': False, 'error': str(e)}
        print(json.dumps(answer), flush=True)
    stop()


if __name__ == '__main__':
    main()
