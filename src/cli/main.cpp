#include <cstdio>

int main() {
  std::puts("quorvel v0.1.9");
  return 0;
}
