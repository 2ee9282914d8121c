// Test-only server for the interoperability scripts: serves on 127.0.0.1,
// prints its port, and stops when its standard input closes.
#include <iostream>
#include <string>

#include "loopback_server.h"

int main()
{
  LoopbackServer server;
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
