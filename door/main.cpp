#include "door/door.hpp"
#include "pc/machine/boot.hpp"

int main(int argc, char** argv) {
    return pc::boot(argc, argv, lyrafon::door_main);
}
