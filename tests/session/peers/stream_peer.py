"""A scripted session server on python3-websockets for the attach loop's tests.

Usage: stream_peer.py SCRIPT.json LOG, or stream_peer.py - to be started ahead of its test:
it then reads the two paths from standard input, a line each (and ends at once when input
ends before them). Prints "port N" once listening. The script is a list of connections,
one per connection accepted (the last repeats); each has a "session" (sent with ready and
as the answer to "status"), an optional "replies" object (op -> the result, {"error":
{...}} for an error, "never", or {"before": [STEPS], "result": R}, which runs those steps
(events, waits for the test) first and logs "answered OP" once R is sent; with
"aside": true they run beside the reading of the client's commands, which are logged
meanwhile; or a list of these, one for each time the op comes, the last repeating), and
"steps":
  {"ready": {...}}                 a ready message (the session is added when absent)
  {"event": SEQ, "kind": K, "data": {...}}
  {"events": [FROM, TO], "kind": K, "data": {...}}   one event per number; "%d" in a
                                   string of data is replaced by the number
  {"replay": [FROM, TO]}           the events after the client's "after", FROM to TO
  {"wait_go": NAME}                until the test says go: a file "go-NAME" beside the log
  {"wait_op": OP}                  until the client has sent a command with that op
  {"send": {...}}                  any message
  {"ended": STATE}
  {"drop": true}                   ends the connection without a close frame
  {"fin": true}                    shuts its side of the connection cleanly, without a
                                   close frame
  {"close": CODE, "reason": TEXT}
  {"refuse": SECONDS}              before the handshake: waits, then refuses it (the next
                                   connection takes the next entry)
  {"hold": true}                   before the handshake: never answers it (the next
                                   connection takes the next entry)
Once its steps are done a connection stays open, saying nothing more but the replies,
until the client closes it.
The log gets one line per thing the client did: "auth JSON", "command JSON" and
"close CODE REASON".
"""
import asyncio
import json
import logging
import os
import sys

import websockets

logging.getLogger("websockets").setLevel(logging.CRITICAL)

if sys.argv[1:] == ["-"]:
    script_path = sys.stdin.readline().strip()
    log_path = sys.stdin.readline().strip()
    if not script_path or not log_path:
        sys.exit(0)
else:
    script_path, log_path = sys.argv[1], sys.argv[2]
script = json.load(open(script_path))
log = open(log_path, "a", buffering=1)
count = 0


def say(*parts):
    log.write(" ".join(str(p) for p in parts) + "\n")


def fill(value, n):
    if isinstance(value, str):
        return value.replace("%d", str(n))
    if isinstance(value, dict):
        return {k: fill(v, n) for k, v in value.items()}
    if isinstance(value, list):
        return [fill(v, n) for v in value]
    return value


async def session(ws, path=None):
    global count
    conn = script[min(count, len(script) - 1)]
    count += 1
    seen_ops = []
    replied = {}
    op_seen = asyncio.Condition()
    auth = json.loads(await ws.recv())
    say("auth", json.dumps(auth, sort_keys=True))
    after = int(auth.get("after") or 0)

    async def reader():
        try:
            async for text in ws:
                msg = json.loads(text)
                say(msg.get("type"), json.dumps(msg, sort_keys=True))
                if msg.get("type") == "command":
                    op = msg.get("op")
                    reply = conn.get("replies", {}).get(op)
                    if isinstance(reply, list):
                        reply = reply[min(replied.get(op, 0), len(reply) - 1)]
                        replied[op] = replied.get(op, 0) + 1
                    if reply is None and op == "status":
                        reply = conn.get("session", {})
                    if isinstance(reply, dict) and "error" in reply:
                        await ws.send(json.dumps({"type": "error", "id": msg["id"], "error": reply["error"]}))
                    elif isinstance(reply, dict) and "before" in reply:
                        if reply.get("aside"):
                            asyncio.ensure_future(answer(ws, msg, reply, after))
                        else:
                            await answer(ws, msg, reply, after)
                    elif reply != "never":
                        await ws.send(json.dumps({"type": "result", "id": msg["id"], "result": reply or {}}))
                    async with op_seen:
                        seen_ops.append(op)
                        op_seen.notify_all()
        except websockets.ConnectionClosed:
            pass
        say("close", ws.close_code, ws.close_reason)

    task = asyncio.ensure_future(reader())
    for step in conn.get("steps", []):
        if "ready" in step:
            msg = dict(step["ready"], type="ready")
            msg.setdefault("session", conn.get("session", {}))
            await ws.send(json.dumps(msg))
        elif "wait_op" in step:
            async with op_seen:
                await op_seen.wait_for(lambda: step["wait_op"] in seen_ops)
        elif "ended" in step:
            await ws.send(json.dumps({"type": "ended", "state": step["ended"]}))
        elif "drop" in step:
            ws.transport.abort()
            return
        elif "fin" in step:
            ws.transport.write_eof()
        elif "close" in step:
            await ws.close(step["close"], step.get("reason", ""))
        else:
            await stream(ws, step, after)
    await task


async def answer(ws, msg, reply, after):
    try:
        for step in reply["before"]:
            await stream(ws, step, after)
        await ws.send(json.dumps({"type": "result", "id": msg["id"], "result": reply["result"]}))
        say("answered", msg.get("op"))
    except websockets.ConnectionClosed:
        pass


async def stream(ws, step, after):
    """The steps that only send (events, any message) or wait for the test."""
    if "event" in step:
        await ws.send(json.dumps({"type": "event", "seq": step["event"], "kind": step.get("kind", "agent.text"),
                                  "data": step.get("data", {})}))
    elif "events" in step:
        lo, hi = step["events"]
        for n in range(lo, hi + 1):
            await ws.send(json.dumps({"type": "event", "seq": n, "kind": step.get("kind", "agent.text"),
                                      "data": fill(step.get("data", {"text": "event %d"}), n)}))
    elif "replay" in step:
        lo, hi = step["replay"]
        for n in range(max(lo, after + 1), hi + 1):
            await ws.send(json.dumps({"type": "event", "seq": n, "kind": step.get("kind", "agent.text"),
                                      "data": fill(step.get("data", {"text": "event %d"}), n)}))
    elif "wait_go" in step:
        go = os.path.join(os.path.dirname(log_path), "go-" + step["wait_go"])
        while not os.path.exists(go):
            await asyncio.sleep(0.01)
    elif "send" in step:
        await ws.send(json.dumps(step["send"]))


async def handler(ws, path=None):
    try:
        await session(ws, path)
    except Exception as e:  # a test's peer says what went wrong instead of hiding it
        say("peer error", repr(e))


async def process_request(*args):
    global count
    conn = script[min(count, len(script) - 1)]
    if "refuse" in conn:
        count += 1
        await asyncio.sleep(conn["refuse"])
        return (503, [], b"not now\n")
    if "hold" in conn:
        count += 1
        await asyncio.Future()
    return None


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, process_request=process_request) as server:
        print("port", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
