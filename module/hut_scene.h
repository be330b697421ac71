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
  // What the visit came to, for the journal: the coin once flipped, the field and gain of
  // a right guess, noted as they happen, since an end the kit raises may leave the scene
  // at any key. How the scene ended is the visit flow's to note, from what it returns.
  VisitOutcome& outcome;
};

// How a scene came to its end. The scenes only return it; what follows is the visit
// flow's decision. An end the kit raises while a scene waits or writes (the carrier lost,
// the time used up, the sysop's F10, a signal) is no scene end: it still leaves the scene
// as a ModuleEnd.
enum class SceneEnd {
  kTurnedBack,  // at the clearing, or by leaving the hut without a coin
  kFinished,    // the keeper's farewell has been read
};

enum class Approach { kEntered, kTurnedBack };

// Shows the turning-back ending when the player turns back.
[[nodiscard]] Approach ApproachScene(SceneContext& scene);
// Approach, coin menu, one coin, farewell.
[[nodiscard]] SceneEnd HutScene(SceneContext& scene);
void CoinGame(SceneContext& scene, const Coin& coin);
// The turning-back ending: the way back to the forest and its MORE pause.
void LeaveForest(SceneContext& scene);

char UpperKey(char key);
