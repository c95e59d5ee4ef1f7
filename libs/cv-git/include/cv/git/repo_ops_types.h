// Types of the branch, remote, history, commit, stash and object operations
// whose members Repo declares through repo_ops_members.inc.
#pragma once

#include "cv/git/branches.h"
#include "cv/git/commits.h"
#include "cv/git/history.h"
#include "cv/git/history_edits.h"
#include "cv/git/index_ops.h"
#include "cv/git/objects.h"
