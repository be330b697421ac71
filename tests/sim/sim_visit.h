// One node's visit, as the module makes it, on the host interface alone: the record
// loaded, the register asked, a reward won in the scene, and the exit handlers' save and
// mark, each of which runs whatever way the visit ended before it.
#pragma once

class World;
struct Run;

void RunVisit(World& world, Run& run);
