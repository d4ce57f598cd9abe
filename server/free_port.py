#!/usr/bin/env python3
"""Prints a loopback port free on both 127.0.0.1 and ::1.

wine reaches a server as "localhost", which it may try as ::1 first, where
another program could answer with another certificate.
"""
import errno
import socket

while True:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    try:
        with socket.socket(socket.AF_INET6) as s6:
            s6.bind(("::1", port))
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            s.close()
            continue
    s.close()
    print(port)
    break
