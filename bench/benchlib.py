"""What the benchmarks share: a Release build of the agent or of a driver
linked with the agent's core, and free loopback ports."""
import os
import socket
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build(build_dir, target):
    """Configures a Release build without tests and builds `target` in it."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", target],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, target)


def build_driver(build_dir, name):
    """bench/<name>.cc linked with the agent's core into build_dir/<name>."""
    build(build_dir, "orvane_core")
    driver = os.path.join(build_dir, name)
    subprocess.run(["c++", "-std=c++20", "-O2", "-DNDEBUG", "-I", os.path.join(ROOT, "src"),
                    os.path.join(ROOT, "bench", name + ".cc"),
                    os.path.join(build_dir, "liborvane_core.a"), "-lcurl", "-pthread",
                    "-o", driver], check=True)
    return driver
