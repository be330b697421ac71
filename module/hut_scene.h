// The hut: the approach, the coin menu, one coin game and the keeper's farewell.
//
// Every question takes a single key, upper-cased before it is compared; any key other
// than the named alternatives picks the default shown in brackets, Enter included. A
// right guess changes the record in memory only; it reaches the player file when the
// run ends.
#pragma once

#include "door/door.h"
#include "hostio/player_record.h"
#include "module/coin_table.h"
#include "module/flip_source.h"

struct SceneContext {
  Door& door;
  PlayerRecord& record;
  FlipSource& flips;
};

// Returns when the player enters; ends the module when the player turns back.
void ApproachScene(SceneContext& scene);
// Approach, coin menu, one coin, farewell; ends the module when the player leaves.
void HutScene(SceneContext& scene);
void CoinGame(SceneContext& scene, const Coin& coin);
[[noreturn]] void LeaveForest(SceneContext& scene);

char UpperKey(char key);
