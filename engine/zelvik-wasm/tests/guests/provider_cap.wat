;; A provider module whose "cap" entry writes the output room it was offered. "alloc" answers 1024
;; for everything, growing memory for as much of the request as 32 MiB allows: the buffers overlap
;; and the output room is never written beyond its first 4 bytes.
(module
  (memory (export "memory") 1)
  (func (export "alloc") (param $n i32) (result i32) (local $pages i32)
    (if (i32.eqz (local.get $n)) (then (return (i32.const 0))))
    (local.set $pages (i32.div_u (i32.add (i32.add (local.get $n) (i32.const 1024)) (i32.const 65535))
                                 (i32.const 65536)))
    (if (i32.gt_u (local.get $pages) (i32.const 512)) (then (local.set $pages (i32.const 512))))
    (if (i32.gt_u (local.get $pages) (memory.size))
      (then (drop (memory.grow (i32.sub (local.get $pages) (memory.size))))))
    (i32.const 1024))
  (func (export "cap") (param i32 i32 i32 i32) (result i32)
    (i32.store (local.get 2) (local.get 3)) (i32.const 4))
)
