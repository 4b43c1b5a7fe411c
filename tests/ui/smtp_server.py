#!/usr/bin/python3
"""A real SMTP server on loopback for the support-mail tests (aiosmtpd).

Prints "PORT <n>" once it listens on a free port of 127.0.0.1. Each mail it takes is written as
<outdir>/<n>.json: the envelope, the headers, the text body and the attachments (base64), as Python's
own mail parser reads them. Every login attempt adds a line to <outdir>/auth.log (whether the connection
was encrypted, the login name), so a test can tell whether a password reached the server at all. Ends
when its standard input closes, so a test that dies takes it along.
"""
import argparse
import asyncio
import base64
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, outdir, delay):
        self.outdir = outdir
        self.delay = delay
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        import email
        from email import policy

        if self.delay:
            await asyncio.sleep(self.delay)
        message = email.message_from_bytes(envelope.content, policy=policy.default)
        body = message.get_body(preferencelist=("plain",))
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "authenticated": session.authenticated,
            "headers": {k: str(v) for k, v in message.items()},
            "body": body.get_content() if body is not None else None,
            "attachments": [
                {
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "data": base64.b64encode(part.get_payload(decode=True)).decode(),
                }
                for part in message.iter_attachments()
            ],
        }
        self.count += 1
        path = os.path.join(self.outdir, "%d.json" % self.count)
        with open(path + ".part", "w") as f:
            json.dump(summary, f)
        os.rename(path + ".part", path)
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(args.outdir, "auth.log"), "a") as f:
            login = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else "?"
            f.write("%s %s\n" % ("tls" if session.ssl is not None else "plain", login))
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode() == args.user
            and auth_data.password.decode() == args.password
        )
        # handled=False: aiosmtpd then answers 535 itself; with its default it answers nothing at all.
        return AuthResult(success=ok, handled=False)

    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)

    handler = Store(args.outdir, args.delay)

    def factory():
        return SMTP(
            handler,
            hostname="mail.test",
            tls_context=tls,
            require_starttls=tls is not None,
            authenticator=authenticator if args.user else None,
            auth_required=bool(args.user),
            auth_require_tls=tls is not None,
        )

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(factory, "127.0.0.1", 0)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        # Stop when the test closes our standard input (or dies).
        stdin_closed = loop.create_future()

        def watch():
            sys.stdin.buffer.read()
            loop.call_soon_threadsafe(stdin_closed.set_result, None)

        loop.run_in_executor(None, watch)
        await stdin_closed
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
