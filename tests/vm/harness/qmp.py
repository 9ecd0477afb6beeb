"""A small client of QEMU's machine protocol (QMP) over a unix socket."""

import json
import socket


class QmpError(Exception):
    pass


class Qmp:
    def __init__(self, path, timeout=10.0):
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(timeout)
        self._sock.connect(path)
        self._buffer = b""
        self.events = []
        self._read_message()  # the greeting
        self.execute("qmp_capabilities")

    def _read_message(self):
        while b"\n" not in self._buffer:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise QmpError("QEMU closed the monitor socket")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self._sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            message = self._read_message()
            if "event" in message:
                self.events.append(message)
                continue
            if "error" in message:
                raise QmpError(f"{command}: {message['error'].get('desc', message)}")
            return message.get("return")

    def close(self):
        self._sock.close()
