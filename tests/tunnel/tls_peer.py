#!/usr/bin/env python3
"""The server side for schannel_check_win: OpenSSL (Python's ssl module) on 127.0.0.1.

tls_peer.py CERT KEY CHAIN prints one line "ports ECHO13 ECHO12 DRIP CHAIN MUTE" and serves
until killed: ECHO13 and ECHO12 send every byte back (TLS 1.3 and TLS 1.2 at most), DRIP does
the same but writes its TLS bytes in pieces of 1 to 7 bytes, so records and handshake messages
reach the client split across many reads, CHAIN presents CHAIN (the certificate and its CA) in
place of CERT alone, and MUTE closes each connection without a byte, as a relay without a
certificate does. Each TLS connection ends with one line: "closed clean TLSv1.3"
when the client sent close_notify, "closed cut ..." when it did not, "failed ..." for a
handshake that did not finish.
"""
import socket
import ssl
import sys
import threading


def report(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve(conn, context, drip):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    conn.settimeout(30)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def flush():
        data = outgoing.read()
        if not drip:
            conn.sendall(data)
            return
        at = 0
        while at < len(data):
            n = 1 + at % 7
            conn.sendall(data[at:at + n])
            at += n

    def feed():
        data = conn.recv(65536)
        if data:
            incoming.write(data)
        else:
            incoming.write_eof()
        return bool(data)

    try:
        while True:
            try:
                tls.do_handshake()
                flush()
                break
            except ssl.SSLWantReadError:
                flush()
                if not feed():
                    report("failed: closed during the handshake")
                    return
    except (ssl.SSLError, OSError) as e:
        report("failed: %s" % e)
        return
    version = tls.version()
    try:
        while True:
            try:
                data = tls.read(65536)
            except ssl.SSLWantReadError:
                flush()
                feed()
                continue
            if not data:  # close_notify; a close without it raises SSLEOFError
                report("closed clean %s" % version)
                return
            tls.write(data)
            flush()
    except (ssl.SSLError, OSError) as e:
        report("closed cut %s: %s" % (version, e))


def listen(context, drip):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)

    def loop():
        while True:
            conn, _ = server.accept()
            if context is None:
                conn.close()
                continue
            threading.Thread(target=lambda: (serve(conn, context, drip), conn.close()), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return server.getsockname()[1]


def main():
    cert, key, chain = sys.argv[1:4]
    contexts = []
    for most, certs in ((ssl.TLSVersion.TLSv1_3, cert), (ssl.TLSVersion.TLSv1_2, cert), (ssl.TLSVersion.TLSv1_3, chain)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.maximum_version = most
        context.load_cert_chain(certs, key)
        contexts.append(context)
    ports = [listen(contexts[0], False), listen(contexts[1], False), listen(contexts[0], True),
             listen(contexts[2], False), listen(None, False)]
    report("ports %d %d %d %d %d" % tuple(ports))
    threading.Event().wait()


if __name__ == "__main__":
    main()
