// The rest indicator's sparks: green, rising.

#include "kuvo_particles.h"

int main(int argc, char** argv) {
    return kuvo_particles::make(argc, argv, 0x19E87A, true);
}
