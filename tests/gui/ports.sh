# Sourced by the program test scripts. free_ports prints two different free
# ports below the ephemeral range, so that no test's client connection can
# take one between this probe and the server's bind.
free_ports() {
  python3 -c '
import random, socket
ports = []
for port in random.sample(range(20000, 32000), 1000):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    ports.append(port)
    if len(ports) == 2:
        break
print(*ports)'
}
