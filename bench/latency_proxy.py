# A TCP proxy on loopback that adds a fixed delay in each direction, so that a round trip
# through it takes 2 x DELAY more (bytes keep their order; throughput is not limited).
# usage: latency_proxy.py LISTEN-PORT TARGET-PORT ONE-WAY-DELAY-MS
# Prints "ready" on its standard output once it listens; runs until killed.
import asyncio, socket, sys, time

listen_port, target_port, delay_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
DELAY = delay_ms / 1000.0


async def pipe(reader, writer):
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic() + DELAY, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((time.monotonic() + DELAY, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


def no_delay(writer):
    # Bytes are passed on as they come, never held back for the peer's acknowledgement.
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def serve(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    no_delay(client_writer)
    no_delay(server_writer)
    await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen_port)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
