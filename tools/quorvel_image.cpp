// quorvel-image: picture sizes and crops from the command line (diagnosis, benchmarks).
#include <cstdio>

int main(int, char**) {
  std::fprintf(stderr, "usage: quorvel-image size FILE | crop SRC DST ASPECT CX CY\n");
  return 2;
}
