// The hut: the approach, the coin menu, one coin game and the keeper's farewell.
//
// Every question takes a single key, upper-cased before it is compared; any key other
// than the named alternatives picks the default shown in brackets, Enter included. A
// right guess changes the record in memory only; it reaches the player file when the
// run ends.
#pragma once

#include "door/door.h"
#include "door/journal.h"
#include "hostio/player_record.h"
#include "module/coin_table.h"
#include "module/flip_source.h"

struct SceneContext {
  Door& door;
  PlayerRecord& record;
  FlipSource& flips;
  // What the visit came to, for the journal: kTurnedBack once the player has turned back
  // (leaving the hut without a coin too), kFinished once the keeper's farewell is read;
  // the coin once flipped, the field and gain of a right guess. It outlives the scene,
  // since a scene may end the module from inside.
  VisitOutcome& outcome;
};

// Returns when the player enters; ends the module when the player turns back.
void ApproachScene(SceneContext& scene);
// Approach, coin menu, one coin, farewell; ends the module when the player leaves.
void HutScene(SceneContext& scene);
void CoinGame(SceneContext& scene, const Coin& coin);
[[noreturn]] void LeaveForest(SceneContext& scene);

char UpperKey(char key);
