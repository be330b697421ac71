; The node configuration of every node in this game directory (a node<N>.dat would
; serve node N alone). A line with ; in its first or second column is a comment.
SYSOPFIRST Sample
SYSOPLAST Sysop
BBSNAME Sample BBS
BBSTYPE LOCAL
; The sysop's status line and the caller's time limit.
STATUS ON
; A remote caller's link: standard input and output, as a BBS or inetd hands it over.
DEVICE STDIO
; Every visit logged to the system log: journalctl -t kelvarn shows the lines.
JOURNAL ON
