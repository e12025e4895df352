#include <cstdio>

int main() {
  std::puts("ortavo");
  return 0;
}
