"""A fake rating service for the tests, on loopback only.

    /usr/bin/python3 -B rating_fake.py --keys KEYS.conf --folder DIR
        [--host 127.0.0.1] [--host ::1] [--cert CERT.pem --key KEY.pem] [--lifetime SECONDS]

It listens on every --host with a plain HTTP listener and, with a certificate,
an HTTPS listener, each on a port the system picks, and once all are bound
writes DIR/ports.json:
    {"pid": N, "listeners": [{"host": H, "scheme": "http"|"https", "port": P}, ...],
     "missing": [hosts that could not be bound, e.g. "::1" without IPv6]}

Requests: an HTTP GET whose path ends in "<letter><label>/<count>/<payload>".
  PQRS (letter P, Q, R or S, then the key label): the payload is upper-case
  hexadecimal of a DES-ECB text under the label's key, padded with spaces to
  8 bytes; the text is "id1/id2/address/domain/port/path".
  T (the head is "T" alone): the payload is Base64 with '-', '_' and '=' of an
  AES-128-CBC text (T key and IV), padded with zero bytes to 16 bytes; the
  text is "identifier/type/versions/random/url-info/address/url".
  The header "X-QX-UF-INFO: <count>/<base64>" is deciphered with the key of
  the PQRS label, or of the script's "info_label" for T requests.
The ciphers are python3-cryptography's (single DES as TripleDES with one
8-byte key); the keys come from the settings file (format_keys.py):
URL_KVELP_DEFAULT_KEY under label "T", URL_T_PROTOCOL_AES_KEY and _IV.

Every accepted connection and every request is appended to DIR/requests.jsonl,
one JSON object a line, written before the answer goes out; texts that stand
for bytes hold one character per byte (Latin-1):
    {"event": "accept", "connection": C, "host": H, "scheme": S}
    {"event": "tls_error", "connection": C, "host": H, "error": TEXT}
    {"event": "request", "connection": C, "sequence": K (0 = first on the
     connection), "host", "scheme", "method", "target", "version",
     "headers": [[name, value], ...], "answer": index in the script's answers
     (-1: the default), "protocol": "PQRS"|"T"|null, "prefix", "letter",
     "label", "count", "plaintext", "fields": {name: text}, "error": why the
     payload was not decoded ("" when it was),
     "info": null | {"count", "plaintext", "pairs": [[key, value]] (values
     percent-decoded), "raw_pairs": [[key, value]] (as sent), "error"}}

Answers come from DIR/script.json, taken again whenever its bytes change (the
test replaces it whole with a rename):
    {"version": V (a new version starts again at the first answer),
     "answers": [ANSWER, ...] (one per request, in order, across connections),
     "default": ANSWER (after the last; without it 404 "script exhausted"),
     "kvelp_keys": {label: hex key} (beside "T"), "info_label": label ("T")}
    ANSWER: {"action": "answer"|"silence"|"drop"|"reset" ("answer"),
      "status": code (200), "reason": text, "server": Server value,
      "body_hex": the answer text in hexadecimal,
      "encoding": "auto"|"pqrs"|"t"|"plain" ("auto": as the request's protocol
        demands, "plain" for a request of neither),
      "label": PQRS key label of the answer (the request's, else "info_label"),
      "length": text that replaces the announced length,
      "append_hex": bytes added behind the encoded body, "cut": bytes cut off it,
      "connection": Connection value, "close_after": close after answering
        whatever the headers said, "content_length": replaces it (-1: none),
      "chunked": send the body as one chunk, "headers": [extra header lines]}
  silence: the request is read and never answered, the connection held until
  the client closes; drop: closed in order without an answer; reset: closed
  with a reset.

Every wait has a bound: reads time out, and the fake ends when its parent
ends or after --lifetime seconds.
"""
import argparse
import base64
import errno
import json
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time
import warnings

warnings.simplefilter("ignore")  # TripleDES is deprecated in newer releases, and is what single DES needs

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

import format_keys

HEADER_LIMIT = 65536        # bytes of a request header
BODY_LIMIT = 1 << 20        # bytes of a request body that are read and dropped
READ_TIMEOUT = 60.0         # seconds an idle connection is kept
SILENCE_POLL = 1.0          # seconds between checks of a silent connection
NOT_SCRIPTED = {"status": 404, "reason": "script exhausted", "encoding": "plain"}
REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 408: "Request Timeout",
           500: "Internal Server Error", 501: "Not Implemented", 502: "Bad Gateway",
           503: "Service Unavailable", 504: "Gateway Timeout", 505: "HTTP Version Not Supported"}


def text_of(data):
    """Bytes as a text with one character per byte."""
    return data.decode("latin-1")


def des_ecb(key, data, encrypt):
    cipher = Cipher(TripleDES(key), modes.ECB())
    work = cipher.encryptor() if encrypt else cipher.decryptor()
    return work.update(data) + work.finalize()


def aes_cbc(key, iv, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    work = cipher.encryptor() if encrypt else cipher.decryptor()
    return work.update(data) + work.finalize()


def base64url_decode(text):
    """Strict Base64 with '-', '_' and '=' padding; raises ValueError."""
    if len(text) % 4 or not re.fullmatch(r"[A-Za-z0-9_-]*={0,2}", text):
        raise ValueError("not Base64 with '-' and '_'")
    return base64.b64decode(text.replace("-", "+").replace("_", "/"), validate=True)


def percent_decode(text):
    out = bytearray()
    at = 0
    while at < len(text):
        if text[at] == "%" and re.fullmatch(r"[0-9A-Fa-f]{2}", text[at + 1:at + 3]):
            out.append(int(text[at + 1:at + 3], 16))
            at += 3
        else:
            out += text[at].encode("latin-1")
            at += 1
    return bytes(out)


class Service:
    """Keys, script, log and counters of one fake; `lock` guards all of it."""

    def __init__(self, keys, folder):
        self.kvelp_default = {"T": keys["URL_KVELP_DEFAULT_KEY"]}
        self.t_key = keys["URL_T_PROTOCOL_AES_KEY"]
        self.t_iv = keys["URL_T_PROTOCOL_AES_IV"]
        self.script_path = os.path.join(folder, "script.json")
        self.log_fd = os.open(os.path.join(folder, "requests.jsonl"),
                              os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        self.lock = threading.Lock()
        self.script = {}
        self.script_bytes = None
        self.version = None
        self.next_answer = 0
        self.connections = 0

    def log(self, record):
        """Appends one record in a single write (call under the lock)."""
        os.write(self.log_fd, (json.dumps(record) + "\n").encode("ascii"))

    def reload(self):
        """Takes the script file again when its bytes changed (call under the lock).

        The bytes are compared rather than the file's times: a test may
        replace the script twice within one tick of the file system's clock."""
        try:
            with open(self.script_path, "rb") as stream:
                data = stream.read()
        except OSError:
            return
        if data == self.script_bytes:
            return
        try:
            script = json.loads(data.decode("utf-8"))
        except ValueError as error:
            self.log({"event": "script_error", "error": str(error)})
            return
        self.script_bytes = data
        self.script = script
        if script.get("version") != self.version:
            self.version = script.get("version")
            self.next_answer = 0

    def take_answer(self):
        """Returns (index, answer) for the next request (call under the lock)."""
        self.reload()
        answers = self.script.get("answers", [])
        if self.next_answer < len(answers):
            self.next_answer += 1
            return self.next_answer - 1, answers[self.next_answer - 1]
        return -1, self.script.get("default") or NOT_SCRIPTED

    def kvelp_key(self, label):
        keys = dict(self.kvelp_default)
        for name, value in self.script.get("kvelp_keys", {}).items():
            keys[name] = bytes.fromhex(value)
        return keys.get(label)

    def info_label(self):
        return self.script.get("info_label", "T")


# --- requests ------------------------------------------------------------------

def decode_pqrs(service, label, payload):
    if not re.fullmatch(r"[0-9A-F]*", payload):
        raise ValueError("payload is not upper-case hexadecimal")
    if len(payload) % 16:
        raise ValueError("payload is not a whole number of DES blocks")
    key = service.kvelp_key(label)
    if key is None:
        raise ValueError("no key for label '%s'" % label)
    plain = des_ecb(key, bytes.fromhex(payload), False)
    pieces = plain.split(b"/", 5)
    if len(pieces) != 6:
        raise ValueError("PQRS text has fewer than six fields")
    names = ("id1", "id2", "address", "domain", "port", "path")
    fields = {name: text_of(value) for name, value in zip(names, pieces)}
    fields["path"] = fields["path"].rstrip(" ")
    return plain, fields


def split_url(url):
    """domain, port ("" when none) and the rest behind the port."""
    if url.startswith("["):
        end = url.find("]")
        end = len(url) if end < 0 else end + 1
    else:
        end = url.find(":")
        end = len(url) if end < 0 else end
    domain, rest = url[:end], url[end:]
    if not rest.startswith(":"):
        return domain, "", rest
    digits = re.match(r":([0-9]*)", rest).group(1)
    return domain, digits, rest[1 + len(digits):]


def decode_t(service, payload):
    encrypted = base64url_decode(payload)
    if not encrypted or len(encrypted) % 16:
        raise ValueError("payload is not a whole number of AES blocks")
    plain = aes_cbc(service.t_key, service.t_iv, encrypted, False)
    text = plain.rstrip(b"\0")
    pieces = text.split(b"/", 6)
    if len(pieces) != 7:
        raise ValueError("T text has fewer than seven fields")
    names = ("identifier", "type", "versions", "random", "url_info", "address", "url")
    fields = {name: text_of(value) for name, value in zip(names, pieces)}
    fields["mode"] = "1" if fields["versions"] == "-" else "2" if fields["random"] == "-" else "3"
    if fields["versions"] != "-":
        fields["list_version"], _, fields["purge_version"] = fields["versions"].partition(",")
    if re.fullmatch(r"[0-9A-F]{1,2}", fields["url_info"]):
        info = int(fields["url_info"], 16)
        fields["scheme"], fields["method"] = str(info >> 3), str(info & 7)
    fields["domain"], fields["port"], fields["path"] = split_url(fields["url"])
    return plain, fields


def decode_target(service, target, record):
    """Fills the record's protocol fields from the request target."""
    record.update(protocol=None, prefix="", letter="", label="", count="", plaintext="", fields={}, error="")
    path = re.sub(r"^[A-Za-z]+://[^/]*", "", target)
    segments = path.split("/")
    if len(segments) < 4 or not segments[-3]:
        record["error"] = "not a rating request path"
        return
    head, count, payload = segments[-3:]
    record.update(prefix="/".join(segments[:-3]), letter=head[0], label=head[1:], count=count)
    if head[0] in "PQRS":
        record["protocol"] = "PQRS"
    elif head == "T":
        record["protocol"] = "T"
    else:
        record["error"] = "unknown request letter"
        return
    try:
        if count != str(len(payload)):
            raise ValueError("count %s does not match the payload's %d characters" % (count, len(payload)))
        if record["protocol"] == "PQRS":
            plain, fields = decode_pqrs(service, head[1:], payload)
        else:
            plain, fields = decode_t(service, payload)
        record["plaintext"], record["fields"] = text_of(plain), fields
    except ValueError as error:
        record["error"] = str(error)


def decode_info(service, value, label):
    info = {"count": "", "plaintext": "", "pairs": [], "raw_pairs": [], "error": ""}
    count, slash, text = value.partition("/")
    info["count"] = count
    try:
        if not slash or count != str(len(text)):
            raise ValueError("count does not match the Base64 text")
        encrypted = base64url_decode(text)
        key = service.kvelp_key(label)
        if key is None:
            raise ValueError("no key for label '%s'" % label)
        if not encrypted or len(encrypted) % 8:
            raise ValueError("not a whole number of DES blocks")
        plain = text_of(des_ecb(key, encrypted, False)).rstrip(" ")
        info["plaintext"] = plain
        for pair in plain.split(",") if plain else []:
            key_text, _, value_text = pair.partition("=")
            info["raw_pairs"].append([key_text, value_text])
            info["pairs"].append([text_of(percent_decode(key_text)), text_of(percent_decode(value_text))])
    except ValueError as error:
        info["error"] = str(error)
    return info


def decode_request(service, request, record):
    """Fills the record's decoded fields; a fault of the fake itself is
    recorded as the request's error rather than lost with its thread."""
    record["info"] = None
    try:
        decode_target(service, request["target"], record)
        info = header_value(request["headers"], "X-QX-UF-INFO")
        label = record["label"] if record["protocol"] == "PQRS" else service.info_label()
        record["info"] = None if info is None else decode_info(service, info, label)
    except Exception as error:  # pylint: disable=broad-except
        record["error"] = "fake failed to decode: %r" % error


def read_request(conn, pending):
    """Returns (request, rest) or (None, reason) once the client closed or erred."""
    while b"\r\n\r\n" not in pending:
        if len(pending) > HEADER_LIMIT:
            return None, "header too long"
        data = conn.recv(65536)
        if not data:
            return None, "closed"
        pending += data
    head, _, rest = pending.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    words = lines[0].split(b" ")
    if len(words) != 3:
        return None, "bad request line"
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.append([text_of(name), text_of(value.strip(b" \t"))])
    length = 0
    for name, value in headers:
        if name.lower() == "content-length" and value.isdigit():
            length = min(int(value), BODY_LIMIT)
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None, "closed"
        rest += data
    request = {"method": text_of(words[0]), "target": text_of(words[1]), "version": text_of(words[2]),
               "headers": headers}
    return request, rest[length:]


def header_value(headers, wanted):
    for name, value in headers:
        if name.lower() == wanted.lower():
            return value
    return None


# --- answers -------------------------------------------------------------------

def encode_body(service, answer, record):
    body = bytes.fromhex(answer.get("body_hex", ""))
    encoding = answer.get("encoding", "auto")
    if encoding == "auto":
        encoding = {"PQRS": "pqrs", "T": "t"}.get(record["protocol"], "plain")
    if encoding == "pqrs":
        label = answer.get("label") or (record["label"] if record["protocol"] == "PQRS" else service.info_label())
        key = service.kvelp_key(label)
        if key is None:
            raise ValueError("no key for label '%s'" % label)
        body += b" " * (-len(body) % 8)
        encoded = des_ecb(key, body, True).hex().upper().encode("ascii")
    elif encoding == "t":
        body += b"\0" * (-len(body) % 16)
        encoded = base64.urlsafe_b64encode(aes_cbc(service.t_key, service.t_iv, body, True))
    else:
        encoded = None
    if encoded is not None:
        length = answer.get("length", str(len(encoded))).encode("latin-1")
        body = length + b"/" + encoded
    body += bytes.fromhex(answer.get("append_hex", ""))
    cut = answer.get("cut", 0)
    return body[:len(body) - cut] if cut else body


def hold_silent(conn, stopping):
    """Keeps a silent connection open until the client closes it."""
    conn.settimeout(SILENCE_POLL)
    while not stopping.is_set():
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def respond(service, conn, request, answer, record, stopping):
    """Plays one answer. Returns True when the connection stays open."""
    action = answer.get("action", "answer")
    if action == "silence":
        hold_silent(conn, stopping)
        return False
    if action == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    if action == "drop":
        return False
    try:
        body = encode_body(service, answer, record)
    except ValueError as error:
        body, answer = str(error).encode(), {"status": 500, "reason": "fake cannot encode"}
    status = answer.get("status", 200)
    lines = ["HTTP/1.1 %d %s" % (status, answer.get("reason") or REASONS.get(status, "Status"))]
    if "server" in answer:
        lines.append("Server: " + answer["server"])
    if answer.get("connection"):
        lines.append("Connection: " + answer["connection"])
    content_length = answer.get("content_length", len(body))
    if answer.get("chunked"):
        lines.append("Transfer-Encoding: chunked")
        body = (b"%x\r\n%s\r\n" % (len(body), body) if body else b"") + b"0\r\n\r\n"
    elif content_length >= 0:
        lines.append("Content-Length: %d" % content_length)
    lines += answer.get("headers", [])
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
    asked = (header_value(request["headers"], "Connection") or "").lower()
    told = (answer.get("connection") or "").lower()
    delimited = answer.get("chunked") or content_length >= 0
    return (not answer.get("close_after") and told != "close" and asked != "close" and delimited
            and (request["version"] == "HTTP/1.1" or "keep-alive" in (asked, told)))


def serve_connection(service, conn, host, scheme, context, stopping):
    with service.lock:
        service.connections += 1
        number = service.connections
        service.log({"event": "accept", "connection": number, "host": host, "scheme": scheme})
    try:
        conn.settimeout(READ_TIMEOUT)
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as error:
                with service.lock:
                    service.log({"event": "tls_error", "connection": number, "host": host, "error": str(error)})
                return
        pending = b""
        sequence = 0
        while not stopping.is_set():
            request, pending = read_request(conn, pending)
            if request is None:
                return
            record = {"event": "request", "connection": number, "sequence": sequence, "host": host,
                      "scheme": scheme}
            record.update(request)
            with service.lock:
                record["answer"], answer = service.take_answer()
                decode_request(service, request, record)
                service.log(record)
            sequence += 1
            if not respond(service, conn, request, answer, record, stopping):
                return
    except OSError:
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(service, listener, host, scheme, context, stopping):
    while not stopping.is_set():
        try:
            conn, _ = listener.accept()
        except OSError:
            continue
        threading.Thread(target=serve_connection, args=(service, conn, host, scheme, context, stopping),
                         daemon=True).start()


def listen(host):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    sock.bind((host, 0))
    sock.listen(64)
    sock.settimeout(SILENCE_POLL)  # so that the accept loop sees the stop
    return sock


def main():
    parser = argparse.ArgumentParser(description="fake rating service for the tests")
    parser.add_argument("--keys", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--host", action="append")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=900.0)
    options = parser.parse_args()
    for host in options.host or ["127.0.0.1"]:
        if host not in ("127.0.0.1", "::1"):
            sys.exit("rating_fake: only loopback hosts are served, not %s" % host)

    service = Service(format_keys.load(options.keys), options.folder)
    context = None
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
    stopping = threading.Event()
    listeners, missing = [], []
    for host in options.host or ["127.0.0.1"]:
        for scheme in ("http", "https") if context else ("http",):
            try:
                sock = listen(host)
            except OSError as error:
                if error.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT) and ":" in host:
                    missing.append(host)
                    break
                raise
            listeners.append({"host": host, "scheme": scheme, "port": sock.getsockname()[1]})
            threading.Thread(target=accept_loop,
                             args=(service, sock, host, scheme, context if scheme == "https" else None, stopping),
                             daemon=True).start()
    ports = os.path.join(options.folder, "ports.json")
    with open(ports + ".tmp", "w", encoding="ascii") as stream:
        json.dump({"pid": os.getpid(), "listeners": listeners, "missing": missing}, stream)
    os.rename(ports + ".tmp", ports)

    parent = os.getppid()
    deadline = time.monotonic() + options.lifetime
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)
    stopping.set()


if __name__ == "__main__":
    main()
