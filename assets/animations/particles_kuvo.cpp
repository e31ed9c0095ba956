// The work indicator's sparks: red, drifting right.

#include "kuvo_particles.h"

int main(int argc, char** argv) {
    return kuvo_particles::make(argc, argv, 0xFF2A3C, false);
}
