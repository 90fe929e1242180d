// notemill: turns AdLib ROL songs into ORB music files by running two outside converters.
#include "converter/notemill.hpp"

#include "pc/machine/boot.hpp"

int main(int argc, char** argv) {
    return pc::boot(argc, argv, notemill::notemill_main);
}
