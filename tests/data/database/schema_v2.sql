-- Version 2: archive and linked orders; no part files yet.
CREATE TABLE "customers" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "name" TEXT NOT NULL, "notes" TEXT NULL, PRIMARY KEY ("id"));
CREATE TABLE "parts" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "customer_id" TEXT NOT NULL REFERENCES customers (id), "name" TEXT NOT NULL, "drawing_number" TEXT NULL, "material" TEXT NULL, "notes" TEXT NULL, PRIMARY KEY ("id"));
CREATE TABLE "orders" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "customer" TEXT NOT NULL, "part_name" TEXT NOT NULL, "drawing_number" TEXT NULL, "quantity" INTEGER NOT NULL, "material" TEXT NULL, "due_date" TEXT NULL, "status" TEXT NOT NULL, "customer_id" TEXT NULL REFERENCES customers (id), "part_id" TEXT NULL REFERENCES parts (id), PRIMARY KEY ("id"));
CREATE TABLE "app_meta" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));
INSERT INTO "app_meta" VALUES ('device_id', '0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b');
INSERT INTO "customers" VALUES ('c1', '2024-03-01T10:00:00.000Z', '2024-03-01T10:00:00.000Z', NULL, 'Müller GmbH', 'Stammkunde');
INSERT INTO "parts" VALUES ('p1', '2024-03-01T10:00:00.000Z', '2024-03-01T10:00:00.000Z', NULL, 'c1', 'Flansch', 'Z-100', 'S235', NULL);
INSERT INTO "orders" VALUES ('o1', '2024-03-02T08:00:00.000 +01:00', '2024-03-02T08:00:00.000 +01:00', NULL, 'Müller GmbH', 'Flansch', 'Z-100', 20, 'S235', '2024-04-01', 'done', 'c1', 'p1');
PRAGMA user_version = 2;
