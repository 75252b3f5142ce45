"""Browses _orvanta._udp with python3-zeroconf and prints the service named on the command line:
SERVICE <instance> <port> <addresses,> <txt strings in order, |-separated>. Exit 1 if not seen in time."""
import sys
import time

from zeroconf import ServiceBrowser, Zeroconf

TYPE = "_orvanta._udp.local."


def main():
    instance, limit = sys.argv[1], float(sys.argv[2])
    wanted = f"{instance}.{TYPE}"
    zc = Zeroconf()
    seen = []

    class Listener:
        def add_service(self, zc, type_, name):
            seen.append(name)

        def update_service(self, zc, type_, name):
            pass

        def remove_service(self, zc, type_, name):
            pass

    ServiceBrowser(zc, TYPE, Listener())
    deadline = time.time() + limit
    try:
        while time.time() < deadline:
            if wanted in seen:
                info = zc.get_service_info(TYPE, wanted, timeout=3000)
                if info:
                    raw, strings, i = info.text, [], 0
                    while i < len(raw):
                        n = raw[i]
                        strings.append(raw[i + 1:i + 1 + n].decode())
                        i += 1 + n
                    print("SERVICE", instance, info.port, ",".join(info.parsed_addresses()), "|".join(strings),
                          flush=True)
                    return 0
            time.sleep(0.1)
        print("NOT SEEN", seen, flush=True)
        return 1
    finally:
        zc.close()


sys.exit(main())
