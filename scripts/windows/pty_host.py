#!/usr/bin/env python3
"""The far side of pseudo-terminals for the Windows serial tests under Wine.

A Windows test program cannot open a pseudo-terminal itself, so this helper
makes them, links each to a COM port in the Wine prefix (dosdevices/comN) and
takes line commands over a loopback TCP connection:

  NEW comN            fresh pty pair, comN linked to its slave  -> OK <slave>
  SEND comN <hex>     write bytes to the master                 -> OK
  RECV comN <n> <ms>  read up to n bytes within ms              -> OK <hex>
  LINE comN           the slave's rate and c_cflag (termios2)   -> OK <baud> <cflag>
  HANGUP comN         close the master (the cable is pulled)    -> OK
  QUIT                end
"""
import argparse
import fcntl
import os
import select
import socket
import struct
import time

TCGETS2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2), 44 bytes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dosdevices", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("127.0.0.1:%d\n" % srv.getsockname()[1])
    os.rename(tmp, args.port_file)

    masters = {}

    def close_master(com):
        fd = masters.pop(com, None)
        if fd is not None:
            os.close(fd)

    def handle(words):
        cmd, com = words[0], (words[1].lower() if len(words) > 1 else "")
        if cmd == "NEW":
            close_master(com)
            m, s = os.openpty()
            name = os.ttyname(s)
            os.close(s)
            os.set_blocking(m, False)
            masters[com] = m
            link = os.path.join(args.dosdevices, com)
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(name, link)
            return "OK " + name
        if cmd == "SEND":
            data = bytes.fromhex(words[2])
            m = masters[com]
            while data:
                select.select([], [m], [], 1.0)
                data = data[os.write(m, data):]
            return "OK"
        if cmd == "RECV":
            want, ms = int(words[2]), int(words[3])
            end = time.monotonic() + ms / 1000.0
            got = b""
            m = masters[com]
            while len(got) < want:
                left = end - time.monotonic()
                if left <= 0:
                    break
                r, _, _ = select.select([m], [], [], left)
                if r:
                    try:
                        got += os.read(m, want - len(got))
                    except BlockingIOError:
                        pass
            return "OK " + got.hex()
        if cmd == "LINE":
            buf = fcntl.ioctl(masters[com], TCGETS2, bytes(44))
            _, _, cflag, _ = struct.unpack_from("4I", buf, 0)
            _, ospeed = struct.unpack_from("2I", buf, 36)
            return "OK %d %d" % (ospeed, cflag)
        if cmd == "HANGUP":
            close_master(com)
            return "OK"
        return "ERR unknown command " + cmd

    conn, _ = srv.accept()
    f = conn.makefile("rw", newline="\n")
    for line in f:
        words = line.split()
        if not words:
            continue
        if words[0] == "QUIT":
            break
        try:
            reply = handle(words)
        except (OSError, KeyError, ValueError, IndexError) as e:
            reply = "ERR " + str(e).replace("\n", " ")
        f.write(reply + "\n")
        f.flush()
    for com in list(masters):
        close_master(com)


if __name__ == "__main__":
    main()
