#!/usr/bin/env python3
"""A link of a fixed speed for the bench's compressed cases: forwards each connection
accepted on 127.0.0.1:LISTEN to 127.0.0.1:TO, and sends the answers back at RATE bytes a
second, paced every few milliseconds with no burst (nginx's limit_rate lets each request
have a whole second's worth at once, which a release of files of a few MB would mostly
fit in).

    link.py LISTEN TO RATE
"""

import asyncio
import sys
import time

CHUNK = 16 * 1024


async def pipe(reader, writer, rate=None):
    started, sent = time.monotonic(), 0
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            if rate:
                sent += len(data)
                wait = started + sent / rate - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main(listen, to, rate):
    async def connect(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", to)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer, rate))

    server = await asyncio.start_server(connect, "127.0.0.1", listen)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])))
