"""An independent session server for the attachment's interop test, on python3-websockets.

Prints "port N" once listening, then one line per thing the client did ("auth ...",
"renew ...", "command ...", "close CODE REASON"). The first connection sends two events
and drops without a close frame; the second expects to resume after them, sends a third,
answers a "status" command, and waits for a renewal and the client's close.
"""
import asyncio
import json
import logging
import ssl
import sys

import websockets


def say(*parts):
    print(*parts, flush=True)


logging.getLogger("websockets").setLevel(logging.CRITICAL)  # the deliberate drop is not news

connections = 0
finished = asyncio.Event()


async def session(ws, path=None):
    global connections
    connections += 1
    auth = json.loads(await ws.recv())
    say("auth", json.dumps(auth, sort_keys=True))
    await ws.send(json.dumps({"type": "ready", "last_seq": 2, "session": {"id": 3, "state": "running"}}))
    if connections == 1:
        for seq in (1, 2):
            await ws.send(json.dumps({"type": "event", "seq": seq, "kind": "message", "data": {"text": "e%d" % seq}}))
        # The client's pong comes after it has read both events: then a drop, not a close.
        await (await ws.ping())
        ws.transport.abort()
        return
    await ws.send(json.dumps({"type": "event", "seq": 3, "kind": "message", "data": {"text": "e3"}}))
    try:
        async for text in ws:
            msg = json.loads(text)
            say(msg["type"], json.dumps(msg, sort_keys=True))
            if msg["type"] == "command":
                await ws.send(json.dumps({"type": "result", "id": msg["id"], "result": {"id": 3, "state": "running"}}))
    except websockets.ConnectionClosed:
        pass
    say("close", ws.close_code, ws.close_reason)
    finished.set()


async def main():
    context = None
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(session, "127.0.0.1", 0, ssl=context) as server:
        say("port", server.sockets[0].getsockname()[1])
        await asyncio.wait_for(finished.wait(), 30)


asyncio.run(main())
