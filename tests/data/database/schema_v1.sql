-- A database as version 1 of the program left it: only the order book and the meta table.
CREATE TABLE "orders" ("id" TEXT NOT NULL, "created_at" TEXT NOT NULL, "updated_at" TEXT NOT NULL, "deleted_at" TEXT NULL, "customer" TEXT NOT NULL, "part_name" TEXT NOT NULL, "drawing_number" TEXT NULL, "quantity" INTEGER NOT NULL, "material" TEXT NULL, "due_date" TEXT NULL, "status" TEXT NOT NULL, PRIMARY KEY ("id"));
CREATE TABLE "app_meta" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));
INSERT INTO "app_meta" VALUES ('device_id', '0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b');
INSERT INTO "orders" VALUES ('o1', '2024-01-10T08:00:00.000 +01:00', '2024-01-10T08:00:00.000 +01:00', NULL, 'Müller GmbH', 'Flansch', 'Z-100', 20, 'S235', '2024-02-01', 'inProgress');
INSERT INTO "orders" VALUES ('o2', '2024-01-11T09:30:00.000 +01:00', '2024-01-11T09:30:00.000 +01:00', NULL, 'Müller GmbH', 'Welle', NULL, 5, NULL, NULL, 'inquiry');
PRAGMA user_version = 1;
