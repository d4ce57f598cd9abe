#!/usr/bin/env python3
"""A misbehaving patch server for tests: real TLS on 127.0.0.1, HTTP/1.1 by
hand so each fault is exact.

Usage: fault_server.py STATE_DIR CONFIG_JSON
Writes STATE_DIR/port and STATE_DIR/ca.pem once it listens. CONFIG_JSON:
  {"files": {"<listed name as sent>": {"mode": ..., "content": "<base64>", ...}},
   "static": {"version.dat": "<base64>", "slow.dat": {"mode": "trickle", "bytes": n, "interval": s},
              "big.dat": {"mode": "endless"}},
   "drop_reused": false}
Modes: plain, gzip, gzip_garbage, zip (members: [[name, base64], ...]),
gzip_zip, pk_garbage, status (code, body), reset_mid, short, stall (seconds),
wrong_then_right (n: wrong answers before the right one), gzip_bomb (bytes),
gzip_file (path: a file already gzip-coded, sent as it is), resumable (see
serve_resumable).
GET /stats answers the request count per name as JSON; GET /requests the
requests for resumable files, in order, with the headers that matter and
the body bytes sent.
"""
import base64, gzip, hashlib, io, json, os, socket, ssl, struct, subprocess, sys, threading, time, zipfile, zlib
from urllib.parse import urlsplit

state_dir, config_path = sys.argv[1], sys.argv[2]
config = json.load(open(config_path))
counts = {}
requests = []
lock = threading.Lock()


def make_certs():
    ca_key, ca = os.path.join(state_dir, "ca.key"), os.path.join(state_dir, "ca.pem")
    key, csr, crt = (os.path.join(state_dir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(state_dir, "ext.cnf")
    q = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    subprocess.run(["openssl", "req", "-x509", *ec, "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=Quelvar test CA"], **q)
    subprocess.run(["openssl", "req", *ec, "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **q)
    open(ext, "w").write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", crt, "-days", "2", "-extfile", ext], **q)
    return crt, key


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, base64.b64decode(data))
    return buf.getvalue()


def response(sock, status, body, headers=(), length=None):
    reason = {200: "OK", 206: "Partial Content", 404: "Not Found", 416: "Range Not Satisfiable",
              500: "Internal Server Error", 403: "Forbidden"}.get(status, "X")
    head = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {len(body) if length is None else length}",
            "Connection: keep-alive"] + list(headers)
    sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)


generated_cache = {}


def generated(size, seed):
    """Bytes without period, as the tests make them: little-endian 32-bit
    words i * 2654435761 + seed."""
    key = (size, seed)
    if key not in generated_cache:
        words = ((i * 2654435761 + seed) & 0xFFFFFFFF for i in range((size + 3) // 4))
        generated_cache[key] = b"".join(struct.pack("<I", w) for w in words)[:size]
    return generated_cache[key]


def serve_resumable(sock, name, n, behaviour, headers):
    """A file served as a static server would, answering Range and If-Range.
    Its content is "content" (Base64) or generated (bytes, seed). Options:
    breaks (the first n answers stop halfway through their body and
    close), stall (the first answer stops halfway and waits instead),
    ignore_range, ignore_if_range, changed (Base64) or changed_seed +
    change_after (the content changes after that many requests), validator ("etag", "last_modified",
    "weak" or "none"), gzip (a client that accepts gzip gets it). A closed
    range ("bytes=A-B") is answered as asked; corrupt_ranges flips its first
    byte, stall_ranges makes the first one stop halfway and wait. "path"
    takes the content from a file."""
    changed = ("changed" in behaviour or "changed_seed" in behaviour) and n >= behaviour.get("change_after", 1)
    if "path" in behaviour:
        with open(behaviour["path"], "rb") as f:
            content = f.read()
    elif "bytes" in behaviour:
        content = generated(behaviour["bytes"], behaviour["changed_seed" if changed else "seed"])
    else:
        content = base64.b64decode(behaviour["changed" if changed else "content"])
    version = 2 if changed else 1
    kind = behaviour.get("validator", "etag")
    etag = '"%s"' % hashlib.md5(content).hexdigest()[:16]
    modified = "Mon, 14 Dec 2026 1%d:00:00 GMT" % version
    extra = []
    if kind in ("etag", "weak"):
        extra.append("ETag: " + ("W/" if kind == "weak" else "") + etag)
    if kind == "last_modified":
        extra.append("Last-Modified: " + modified)
    wanted = headers.get("range", "")
    if_range = headers.get("if-range")
    status, body = 200, content
    first, _, last = wanted[6:].partition("-")
    if wanted.startswith("bytes=") and last and not behaviour.get("ignore_range"):
        # One closed range, as a static server answers it.
        first, last = int(first), min(int(last), len(content) - 1)
        status, body = 206, content[first:last + 1]
        if behaviour.get("corrupt_ranges"):
            body = bytes([body[0] ^ 1]) + body[1:]
        extra.append("Content-Range: bytes %d-%d/%d" % (first, last, len(content)))
    elif wanted.startswith("bytes=") and wanted.endswith("-") and not behaviour.get("ignore_range"):
        current = (if_range is None or behaviour.get("ignore_if_range") or
                   (kind == "etag" and if_range == etag) or (kind == "last_modified" and if_range == modified))
        start = int(wanted[6:-1])
        if current and start < len(content):
            status, body = 206, content[start:]
            extra.append("Content-Range: bytes %d-%d/%d" % (start, len(content) - 1, len(content)))
        elif current:
            status, body = 416, b""
            extra.append("Content-Range: bytes */%d" % len(content))
    if status == 200 and behaviour.get("gzip") and "gzip" in headers.get("accept-encoding", ""):
        body = gzip.compress(content, 1)
        extra.append("Content-Encoding: gzip")
    cut = n < behaviour.get("breaks", 0) or (n == 0 and behaviour.get("stall")) or (
        status == 206 and behaviour.get("stall_ranges") and not any(r["name"] == name and r["status"] == 206
                                                                    for r in requests))
    sent = len(body) // 2 if cut else len(body)
    with lock:
        requests.append({"name": name, "range": wanted, "if_range": if_range or "",
                         "accept_encoding": headers.get("accept-encoding", ""), "status": status, "sent": sent})
    response(sock, status, body[:sent], extra, length=len(body))
    if cut:
        if behaviour.get("stall") or behaviour.get("stall_ranges"):
            time.sleep(120)
        raise ConnectionAbortedError


def serve_file(sock, name, behaviour, headers):
    mode = behaviour.get("mode", "plain")
    content = base64.b64decode(behaviour.get("content", ""))
    with lock:
        n = counts.get(name, 0)
        counts[name] = n + 1
    if mode == "resumable":
        serve_resumable(sock, name, n, behaviour, headers)
    elif mode == "plain":
        response(sock, 200, content)
    elif mode == "gzip":
        response(sock, 200, gzip.compress(content), ["Content-Encoding: gzip"])
    elif mode == "gzip_file":
        # A body gzip-coded ahead of time, too big to keep in the config.
        with open(behaviour["path"], "rb") as f:
            response(sock, 200, f.read(), ["Content-Encoding: gzip"])
    elif mode == "gzip_garbage":
        response(sock, 200, content, ["Content-Encoding: gzip"])
    elif mode == "zip":
        response(sock, 200, zip_bytes(behaviour.get("members", [])))
    elif mode == "gzip_zip":
        response(sock, 200, gzip.compress(zip_bytes(behaviour.get("members", []))), ["Content-Encoding: gzip"])
    elif mode == "pk_garbage":
        response(sock, 200, content)
    elif mode == "status":
        response(sock, behaviour.get("code", 500), behaviour.get("body", "<html>error</html>").encode())
    elif mode == "reset_mid":
        head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(content)}\r\n\r\n".encode()
        sock.sendall(head + content[: len(content) // 2])
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raise ConnectionAbortedError
    elif mode == "short":
        response(sock, 200, content[: len(content) // 2], length=len(content))
        raise ConnectionAbortedError
    elif mode == "stall":
        time.sleep(behaviour.get("seconds", 30))
        raise ConnectionAbortedError
    elif mode == "wrong_then_right":
        response(sock, 200, b"wrong bytes" if n < behaviour.get("n", 1) else content)
    elif mode == "gzip_bomb":
        z = zlib.compressobj(9, zlib.DEFLATED, 31)
        chunk = b"\0" * (1 << 20)
        body = b"".join(z.compress(chunk) for _ in range(behaviour.get("bytes", 1 << 30) >> 20)) + z.flush()
        response(sock, 200, body, ["Content-Encoding: gzip"])
    else:
        response(sock, 500, b"unknown mode")


def serve_static(sock, behaviour):
    if isinstance(behaviour, str):
        response(sock, 200, base64.b64decode(behaviour))
    elif behaviour["mode"] == "endless":
        # No length, no end: the body runs until the client gives up (or 1 GiB).
        sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        block = b"x" * 65536
        for _ in range(1 << 14):
            sock.sendall(block)
        raise ConnectionAbortedError
    elif behaviour["mode"] == "trickle":
        # One byte at a time, each well within any single wait.
        n = behaviour.get("bytes", 100)
        sock.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {n}\r\n\r\n".encode())
        for _ in range(n):
            time.sleep(behaviour.get("interval", 0.25))
            sock.sendall(b"1")
    else:
        response(sock, 500, b"unknown mode")


def handle(raw):
    try:
        sock = tls.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    served = 0
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                data = sock.recv(65536)
                if not data:
                    return
                buf += data
            head, buf = buf.split(b"\r\n\r\n", 1)
            if served and config.get("drop_reused"):
                return  # closes an idle keep-alive connection without answering
            served += 1
            lines = head.split(b"\r\n")
            target = lines[0].split(b" ")[1].decode()
            headers = {}
            for line in lines[1:]:
                key, _, value = line.decode("latin-1").partition(":")
                headers[key.strip().lower()] = value.strip()
            path, _, query = target.partition("?")
            if path == "/stats":
                with lock:
                    response(sock, 200, json.dumps(counts).encode())
            elif path == "/requests":
                with lock:
                    response(sock, 200, json.dumps(requests).encode())
            elif path == "/patch/mainupdate/dl.php" and query.startswith("f="):
                # Other parameters (the listed digest "h") name no other file.
                name = base64.b64decode(query.split("&")[0][2:], validate=True).decode()
                behaviour = config["files"].get(name)
                if behaviour is None:
                    response(sock, 404, b"<html>404</html>")
                else:
                    serve_file(sock, name, behaviour, headers)
            elif path.startswith("/patch/mainupdate/") and path[18:] in config.get("static", {}):
                serve_static(sock, config["static"][path[18:]])
            else:
                response(sock, 404, b"<html>404</html>")
    except (ConnectionAbortedError, OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


crt, key = make_certs()
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(crt, key)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(128)
with open(os.path.join(state_dir, "port.tmp"), "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(state_dir, "port.tmp"), os.path.join(state_dir, "port"))
while True:
    conn, _ = listener.accept()
    threading.Thread(target=handle, args=(conn,), daemon=True).start()
