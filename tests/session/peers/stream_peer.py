"""A scripted session server on python3-websockets for the attach loop's tests.

Usage: stream_peer.py SCRIPT.json LOG serves one script and prints "port N" once listening.
stream_peer.py - serves many, one process for a whole test binary: each line on its standard
input, "start<TAB>SCRIPT.json<TAB>LOG" or "stop<TAB>PORT", is answered with a line, "port N"
once that script's server listens, or "stopped PORT" once that server and its connections are
gone as if its process had been killed (dropped, nothing more sent or logged). It ends when
its input ends.

A script is a list of connections,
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
import websockets.legacy.server  # websockets imports it on first use, which takes a while

logging.getLogger("websockets").setLevel(logging.CRITICAL)


def fill(value, n):
    if isinstance(value, str):
        return value.replace("%d", str(n))
    if isinstance(value, dict):
        return {k: fill(v, n) for k, v in value.items()}
    if isinstance(value, list):
        return [fill(v, n) for v in value]
    return value


class Peer:
    """One script's server: its connections, its log and the tasks it started."""

    def __init__(self, script_path, log_path):
        self.script = json.load(open(script_path))
        self.log_path = log_path
        self.log = open(log_path, "a", buffering=1)
        self.count = 0
        self.tasks = set()
        self.server = None
        self.stopped = False

    def say(self, *parts):
        if not self.stopped:
            self.log.write(" ".join(str(p) for p in parts) + "\n")

    def aside(self, coro):
        task = asyncio.ensure_future(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    async def start(self):
        self.server = await websockets.serve(self.handler, "127.0.0.1", 0, process_request=self.process_request)
        return self.server.sockets[0].getsockname()[1]

    async def stop(self):
        """Drops every connection and ends every task, as a killed process would."""
        self.stopped = True
        # Accept no more, and let those accepted reach connection_made, so that every one is
        # dropped below: one the loop accepted late would hold wait_closed() forever.
        self.server.server.close()
        await asyncio.sleep(0)
        for ws in list(self.server.websockets):
            if ws.transport is not None:
                ws.transport.abort()
            ws.handler_task.cancel()
        for task in list(self.tasks):
            task.cancel()
        self.server.close()
        await self.server.wait_closed()
        self.log.close()

    async def session(self, ws):
        conn = self.script[min(self.count, len(self.script) - 1)]
        self.count += 1
        seen_ops = []
        replied = {}
        op_seen = asyncio.Condition()
        auth = json.loads(await ws.recv())
        self.say("auth", json.dumps(auth, sort_keys=True))
        after = int(auth.get("after") or 0)

        async def reader():
            try:
                async for text in ws:
                    msg = json.loads(text)
                    self.say(msg.get("type"), json.dumps(msg, sort_keys=True))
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
                                self.aside(self.answer(ws, msg, reply, after))
                            else:
                                await self.answer(ws, msg, reply, after)
                        elif reply != "never":
                            await ws.send(json.dumps({"type": "result", "id": msg["id"], "result": reply or {}}))
                        async with op_seen:
                            seen_ops.append(op)
                            op_seen.notify_all()
            except websockets.ConnectionClosed:
                pass
            self.say("close", ws.close_code, ws.close_reason)

        task = self.aside(reader())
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
                await self.stream(ws, step, after)
        await task

    async def answer(self, ws, msg, reply, after):
        try:
            for step in reply["before"]:
                await self.stream(ws, step, after)
            await ws.send(json.dumps({"type": "result", "id": msg["id"], "result": reply["result"]}))
            self.say("answered", msg.get("op"))
        except websockets.ConnectionClosed:
            pass

    async def stream(self, ws, step, after):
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
            go = os.path.join(os.path.dirname(self.log_path), "go-" + step["wait_go"])
            while not os.path.exists(go):
                await asyncio.sleep(0.01)
        elif "send" in step:
            await ws.send(json.dumps(step["send"]))

    async def handler(self, ws, path=None):
        try:
            await self.session(ws)
        except Exception as e:  # a test's peer says what went wrong instead of hiding it
            self.say("peer error", repr(e))

    async def process_request(self, *args):
        conn = self.script[min(self.count, len(self.script) - 1)]
        if "refuse" in conn:
            self.count += 1
            await asyncio.sleep(conn["refuse"])
            return (503, [], b"not now\n")
        if "hold" in conn:
            self.count += 1
            await asyncio.Future()
        return None


async def serve_many():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    peers = {}
    while line := await reader.readline():
        words = line.decode().rstrip("\n").split("\t")
        if words[0] == "start" and len(words) == 3:
            try:
                peer = Peer(words[1], words[2])
                port = await peer.start()
            except Exception as e:
                print("error", repr(e), flush=True)
                continue
            peers[port] = peer
            print("port", port, flush=True)
        elif words[0] == "stop" and len(words) == 2 and int(words[1]) in peers:
            await peers.pop(int(words[1])).stop()
            print("stopped", words[1], flush=True)
        else:
            print("error", repr(line), flush=True)


async def serve_one(script_path, log_path):
    port = await Peer(script_path, log_path).start()
    print("port", port, flush=True)
    await asyncio.Future()


if sys.argv[1:] == ["-"]:
    asyncio.run(serve_many())
else:
    asyncio.run(serve_one(sys.argv[1], sys.argv[2]))
